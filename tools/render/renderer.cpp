#include "tools/render/renderer.h"

#include "engine/channel_clipper.h"
#include "formats/formats.h"
#include "host/stereo_effect.h"
#include "identity/identity.h"
#include "interfaces/vst2_aeffect.h"
#include "tools/render/declared_length.h"
#include "tools/render/output_file.h"
#include "tools/render/progress.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"
#include "tools/render/stream_meter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace brinkwall::render {

namespace {

// The largest finite magnitude of `count` samples (0 for none): the same
// whatever the order.
template <typename Sample> double largestFiniteOneByOne(const Sample* x, std::size_t count, double largest)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double magnitude = std::fabs(static_cast<double>(x[i]));
        // NaN and infinities compare false: never the peak.
        largest =
            magnitude <= std::numeric_limits<double>::max() && magnitude > largest ? magnitude : largest;
    }
    return largest;
}
#if defined(__SSE2__)
double largestFinite(const float* x, std::size_t count)
{
    const __m128 sign = _mm_set1_ps(-0.0f), ceiling = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 a = _mm_setzero_ps(), b = a;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 m = _mm_andnot_ps(sign, _mm_loadu_ps(x + i)),
                     n = _mm_andnot_ps(sign, _mm_loadu_ps(x + i + 4));
        a = _mm_max_ps(_mm_and_ps(m, _mm_cmple_ps(m, ceiling)), a);
        b = _mm_max_ps(_mm_and_ps(n, _mm_cmple_ps(n, ceiling)), b);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_max_ps(a, b));
    const float top = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    return largestFiniteOneByOne(x + i, count - i, static_cast<double>(top));
}
double largestFinite(const double* x, std::size_t count)
{
    const __m128d sign = _mm_set1_pd(-0.0), ceiling = _mm_set1_pd(std::numeric_limits<double>::max());
    __m128d a = _mm_setzero_pd(), b = a;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128d m = _mm_andnot_pd(sign, _mm_loadu_pd(x + i)),
                      n = _mm_andnot_pd(sign, _mm_loadu_pd(x + i + 2));
        a = _mm_max_pd(_mm_and_pd(m, _mm_cmple_pd(m, ceiling)), a);
        b = _mm_max_pd(_mm_and_pd(n, _mm_cmple_pd(n, ceiling)), b);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_max_pd(a, b));
    return largestFiniteOneByOne(x + i, count - i, std::max(lanes[0], lanes[1]));
}
#else
template <typename Sample> double largestFinite(const Sample* x, std::size_t count)
{
    return largestFiniteOneByOne(x, count, 0.0);
}
#endif

// Interleaved frames into the plug-in's two inputs; mono feeds both.
template <typename Sample>
void splitOneByOne(const Sample* x, std::size_t from, std::size_t frames, std::size_t channels, Sample* left,
                   Sample* right)
{
    for (std::size_t i = from; i < frames; ++i) {
        left[i] = x[i * channels];
        right[i] = x[i * channels + channels - 1];
    }
}
#if defined(__SSE2__)
void splitChannels(const float* x, std::size_t frames, std::size_t channels, float* left, float* right)
{
    std::size_t i = 0;
    if (channels == 2) {
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = _mm_loadu_ps(x + 2 * i), b = _mm_loadu_ps(x + 2 * i + 4);
            _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    splitOneByOne(x, i, frames, channels, left, right);
}
void splitChannels(const double* x, std::size_t frames, std::size_t channels, double* left, double* right)
{
    std::size_t i = 0;
    if (channels == 2) {
        for (; i + 2 <= frames; i += 2) {
            const __m128d a = _mm_loadu_pd(x + 2 * i), b = _mm_loadu_pd(x + 2 * i + 2);
            _mm_storeu_pd(left + i, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(right + i, _mm_unpackhi_pd(a, b));
        }
    }
    splitOneByOne(x, i, frames, channels, left, right);
}
#else
template <typename Sample>
void splitChannels(const Sample* x, std::size_t frames, std::size_t channels, Sample* left, Sample* right)
{
    splitOneByOne(x, 0, frames, channels, left, right);
}
#endif

// What the summary learns from a block of input samples: the loudest
// finite one (an infinity has no place in a plot) and where it first is.
// The largest is found first, and looked for only when it is a new peak.
template <typename Sample>
void watchInput(RenderSummary& summary, const Sample* interleaved, std::size_t count, std::size_t channels)
{
    const double largest = largestFinite(interleaved, count);
    if (!(largest > summary.inputPeak)) {
        return;
    }
    std::size_t at = 0;
    while (std::fabs(static_cast<double>(interleaved[at])) != largest) {
        ++at;
    }
    summary.inputPeak = largest;
    summary.peakFrame = summary.frames + static_cast<std::int64_t>(at / channels);
    summary.peakChannel = static_cast<int>(at % channels);
}

// What it learns from each channel's output and the input one frame before
// it, which the output repeats wherever nothing was clipped: `delayed` is
// the input frame before the block's first, and becomes its last.
template <typename Bits, typename Sample>
std::int64_t changedSamples(const Sample* output, const Sample* input, std::size_t frames, Sample& delayed)
{
    static_assert(sizeof(Bits) == sizeof(Sample), "bits of the sample's size");
    const auto bitsOf = [](Sample x) {
        Bits b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    std::int64_t changed = bitsOf(output[0]) != bitsOf(delayed) ? 1 : 0;
    for (std::size_t i = 1; i < frames; ++i) {
        changed += bitsOf(output[i]) != bitsOf(input[i - 1]) ? 1 : 0;
    }
    delayed = input[frames - 1];
    return changed;
}

// And from each sample written, one channel's from `first` on into its
// place among the interleaved ones: one beyond full scale is held at full
// scale by an integer file. A NaN or an infinity from the plug-in is
// counted, and written as silence where the file cannot hold it (the sound
// library would turn a NaN into a full-scale click).
template <typename Sample>
void watchWritten(RenderSummary& summary, const Sample* output, std::size_t first, std::size_t frames,
                  Sample* written, std::size_t channels, bool integerOutput, bool finiteOnly)
{
    std::int64_t nonFinite = 0, clipped = 0;
    for (std::size_t i = first; i < frames; ++i) {
        const Sample x = output[i];
        const bool finite = std::fabs(x) <= std::numeric_limits<Sample>::max();
        nonFinite += finite ? 0 : 1;
        const Sample kept = finite || !finiteOnly ? x : Sample(0);
        clipped += integerOutput && std::fabs(static_cast<double>(kept)) > 1.0 ? 1 : 0;
        written[(i - first) * channels] = kept;
    }
    summary.pluginNonFinite += nonFinite;
    summary.clippedSamples += clipped;
}

// Triangular (TPDF) dither of one least significant bit's width either way,
// the difference of two uniform numbers from an xorshift64* generator. Every
// file and channel starts from the same documented seed, so the same render
// gives the same bytes.
class TriangularDither {
  public:
    static constexpr std::uint64_t seed = 0x4272696E6B77616CULL; // "Brinkwal"

    explicit TriangularDither(std::size_t channel) : state(seed + 0x9E3779B97F4A7C15ULL * channel) {}

    // In least significant bits, within (-1, 1).
    double next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t r = state * 0x2545F4914F6CDD1DULL;
        constexpr double unit = 1.0 / 4294967296.0;
        return static_cast<double>(r >> 32) * unit - static_cast<double>(r & 0xFFFFFFFFULL) * unit;
    }

  private:
    std::uint64_t state;
};

// An integer file's samples made here rather than by libsndfile, dithered:
// full scale is 2^(bits-1) as libsndfile reads it back, beyond it is held
// at full scale, NaN is silence. Handed to libsndfile as 32-bit integers.
class Quantiser {
  public:
    Quantiser(int subtype, std::size_t channels)
        : bits(subtype == SF_FORMAT_PCM_16   ? 16
               : subtype == SF_FORMAT_PCM_24 ? 24
               : subtype == SF_FORMAT_PCM_32 ? 32
                                             : 8),
          scale(std::ldexp(1.0, bits - 1))
    {
        for (std::size_t c = 0; c < channels; ++c) {
            dither.emplace_back(c);
        }
    }

    template <typename Sample> const int* quantise(const Sample* samples, std::size_t frames)
    {
        const std::size_t channels = dither.size();
        ints.resize(frames * channels);
        for (std::size_t i = 0; i < frames * channels; ++i) {
            const double noise = dither[i % channels].next();
            const double x = static_cast<double>(samples[i]);
            double q = std::isnan(x) ? 0.0 : std::floor(x * scale + noise + 0.5);
            q = q > scale - 1.0 ? scale - 1.0 : q < -scale ? -scale : q;
            const auto value = static_cast<std::int64_t>(q);
            ints[i] = static_cast<int>(static_cast<std::uint32_t>(value) << (32 - bits));
        }
        return ints.data();
    }

  private:
    int bits;
    double scale;
    std::vector<TriangularDither> dither;
    std::vector<int> ints;
};

// Whether the effect is our own VST 2.4 library, which reports no latency
// (so that hosts keep it in step with the other tracks) and is one frame
// late: our unique ID and our name as its maker, since nothing stops
// another maker's effect from claiming the ID (and its output is not late).
bool isOurVst2(const host::StereoEffect& effect)
{
    const VstInt32 id =
        fourCharacters(product::vst2Id[0], product::vst2Id[1], product::vst2Id[2], product::vst2Id[3]);
    return std::strcmp(effect.formatName(), formats::row(formats::Format::vst2).name) == 0 &&
           effect.pluginId() == std::to_string(id) && effect.pluginVendor() == product::vendor;
}

// How many frames late the effect's output is, after start(): the latency
// it reports, or our VST 2.4 library's one frame.
std::int32_t outputDelay(const host::StereoEffect& effect, bool ourVst2)
{
    const std::int32_t reported = effect.latency();
    return reported > 0 ? reported : ourVst2 ? 1 : 0;
}

// Renders the whole input, handing every block read to `inputMeter` and,
// where the file holds exactly what is written into it (float and double
// files), every block written to `outputMeter`.
template <typename Sample>
RenderSummary process(const RenderOptions& options, const FileToRender& file, SNDFILE* in, SNDFILE* out,
                      const SF_INFO& info, host::StereoEffect& effect, bool integerOutput,
                      StreamMeter& inputMeter, StreamMeter* outputMeter, bool floatFile, Quantiser* quantiser,
                      bool finiteOnly, bool readInPieces, bool gatherWrites)
{
    const auto block = static_cast<std::size_t>(options.block);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<Sample> written(block * channels);
    std::vector<Sample> inL(block), inR(block), outL(block), outR(block);
    Sample* inputs[] = {inL.data(), inR.data()};
    Sample* outputs[] = {outL.data(), outR.data()};

    RenderSummary summary;
    summary.sampleRate = info.samplerate;
    summary.channels = info.channels;
    Sample delayed[2] = {0, 0}; // the input one frame back, which the output should mostly repeat
    using Bits = std::conditional_t<sizeof(Sample) == sizeof(std::uint32_t), std::uint32_t, std::uint64_t>;
    // --align drops the plug-in's latency from the start and feeds as many
    // frames of silence at the end, so every input frame has its output.
    // Some plug-ins say their latency only in their first block (a VST 2.4
    // initialDelay set then, an LV2 latency port first written then): it is
    // read again after the first block, before anything is written.
    const auto delay = [&effect, ours = isOurVst2(effect)] { return outputDelay(effect, ours); };
    std::int64_t latency = options.align ? delay() : 0;
    std::int64_t toDrop = latency;
    bool firstBlock = true;
    FileProgress progress(info.frames, info.samplerate, options.quiet);
    if (file.progress) {
        file.progress->sampleRate.store(info.samplerate, std::memory_order_relaxed);
        file.progress->total.store(info.frames > 0 && info.frames < SF_COUNT_MAX / 2 ? info.frames : -1,
                                   std::memory_order_relaxed);
    }
    std::vector<float> asFloats;

    // What the effect emitted is written several blocks at a time (fewer
    // calls into the system), the same samples in the same order; a block
    // at a time into a lossy encoder, whose output (Vorbis's) depends on
    // how its input is handed over.
    const std::size_t most = gatherWrites ? block * std::max<std::size_t>(1, 8192 / block) : block;
    written.resize(most * channels);
    std::size_t waiting = 0; // frames in `written`
    const auto writeWaiting = [&] {
        if (waiting == 0) {
            return;
        }
        const auto count = static_cast<sf_count_t>(waiting);
        const bool complete =
            quantiser ? sf_writef_int(out, quantiser->quantise(written.data(), waiting), count) == count
                      : writeFrames(out, written.data(), count) == count;
        if (!complete) {
            throw RenderError("cannot write " + file.output + ": " + sf_strerror(out));
        }
        if (outputMeter && floatFile && sizeof(Sample) != sizeof(float)) {
            asFloats.assign(written.begin(),
                            written.begin() + static_cast<std::ptrdiff_t>(waiting * channels));
            outputMeter->add(asFloats.data(), waiting); // what a float file holds
        } else if (outputMeter) {
            outputMeter->add(written.data(), waiting);
        }
        waiting = 0;
    };

    // Sends `frames` frames through the effect and keeps what it emits to
    // be written.
    const auto runBlock = [&](std::size_t frames) {
        if (!effect.process(inputs, outputs, static_cast<std::int32_t>(frames))) {
            throw RenderError(std::string("the ") + effect.formatName() +
                              " plug-in refused a block of audio");
        }
        if (firstBlock && options.align && delay() > latency) {
            toDrop += delay() - latency;
            latency = delay();
        }
        firstBlock = false;
        if (frames == 0) {
            return;
        }
        // The frames of the latency still to drop come first.
        const auto dropped =
            static_cast<std::size_t>(std::min<std::int64_t>(toDrop, static_cast<std::int64_t>(frames)));
        toDrop -= static_cast<std::int64_t>(dropped);
        const std::size_t kept = frames - dropped;
        if (waiting + kept > most) {
            writeWaiting();
        }
        for (std::size_t c = 0; c < channels; ++c) {
            summary.changedSamples += changedSamples<Bits>(outputs[c], inputs[c], frames, delayed[c]);
            watchWritten(summary, outputs[c], dropped, frames, written.data() + waiting * channels + c,
                         channels, integerOutput, finiteOnly);
        }
        waiting += kept;
    };

    // A regular file is read several blocks at a time (fewer calls into the
    // system); anything else a block at a time, so what arrives is
    // rendered as it comes.
    const std::size_t piece = readInPieces ? block * std::max<std::size_t>(1, 8192 / block) : block;
    std::vector<Sample> read(piece * channels);
    for (;;) {
        const sf_count_t got = readFrames(in, read.data(), static_cast<sf_count_t>(piece));
        if (got <= 0) {
            break;
        }
        const auto frames = static_cast<std::size_t>(got);
        inputMeter.add(read.data(), frames);
        watchInput(summary, read.data(), frames * channels, channels);
        for (std::size_t from = 0; from < frames; from += block) {
            const std::size_t n = std::min(block, frames - from);
            splitChannels(read.data() + from * channels, n, channels, inL.data(), inR.data());
            runBlock(n);
            summary.frames += static_cast<std::int64_t>(n);
            progress.update(summary.frames);
            if (file.progress) {
                file.progress->done.store(summary.frames, std::memory_order_relaxed);
            }
        }
    }
    if (sf_error(in) != SF_ERR_NO_ERROR) {
        throw RenderError("cannot read " + file.input + ": " + sf_strerror(in));
    }
    // Silence pushes the last latency's worth of samples out.
    std::fill(inL.begin(), inL.end(), Sample(0));
    std::fill(inR.begin(), inR.end(), Sample(0));
    for (std::int64_t left = latency; left > 0;) {
        const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(left, options.block));
        runBlock(frames);
        left -= static_cast<std::int64_t>(frames);
    }
    writeWaiting();
    summary.latency = delay();
    summary.latencyRemoved = latency;
    progress.finish();
    return summary;
}

// The finished file read back whole; measured by `meter` when given: the
// output as a listener hears it, after whatever quantisation or encoding
// its format applies.
void readWhole(SNDFILE* file, const SF_INFO& info, const std::string& name, StreamMeter* meter)
{
    bool whole = true;
    if (meter) {
        whole = readPieces(file, info.channels,
                           [&](const double* samples, std::size_t frames) { meter->add(samples, frames); });
    } else {
        // Only read (the file holds exactly what was measured as written):
        // as the floats it mostly holds, in large pieces.
        constexpr sf_count_t piece = 65536;
        std::vector<float> samples(static_cast<std::size_t>(piece * info.channels));
        while (sf_readf_float(file, samples.data(), piece) > 0) {
        }
        whole = sf_error(file) == SF_ERR_NO_ERROR;
    }
    if (!whole) {
        throw RenderError("cannot read " + name + " back to check it: " + sf_strerror(file));
    }
}

} // namespace

RenderSummary renderFile(const RenderOptions& options, const FileToRender& file, OutputFile& target)
{
    const int inputFd = open(file.readPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0) {
        throw RenderError("cannot read " + file.input + ": " + std::strerror(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } inputCloser{inputFd};
    SF_INFO inputInfo{};
    // libsndfile closes the descriptor it is given when an open fails,
    // whatever it is told; with renders on other threads that number may
    // already be another file's by the time we close ours. So it gets a
    // duplicate of its own (same file position), which it always closes.
    const int soundFd = fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    if (soundFd < 0) {
        throw RenderError("cannot read " + file.input + ": " + std::strerror(errno));
    }
    std::string reason;
    SndFile in = openSound([&] { return sf_open_fd(soundFd, SFM_READ, &inputInfo, SF_TRUE); }, reason);
    if (!in) {
        struct stat status {};
        const bool pipe =
            fstat(inputFd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
        throw RenderError("cannot read " + file.input + ": " + reason +
                          (!pipe ? ""
                                 : " (libsndfile cannot read every format through a pipe, FLAC among them; "
                                   "give it as a file)"));
    }
    if (inputInfo.channels != 1 && inputInfo.channels != 2) {
        throw RenderError("input " + file.input + " has " + std::to_string(inputInfo.channels) +
                          " channels; only mono and stereo files are rendered");
    }
    if (inputInfo.samplerate <= 0) {
        throw RenderError("input " + file.input + " has no valid sample rate");
    }
    const InputLength length = inputLength(inputFd, inputInfo.frames, inputInfo.format, inputInfo.channels);

    const OutputKind& kind = outputKindFor(file.output, options.format);
    SF_INFO outputInfo{};
    outputInfo.channels = inputInfo.channels;
    outputInfo.samplerate = inputInfo.samplerate;
    outputInfo.format = outputFormat(options.subtype, file.output, kind, inputInfo);
    const int outputSubtype = outputInfo.format & SF_FORMAT_SUBMASK;
    const bool integerOutput = integerSubtype(outputSubtype);

    std::string pluginError;
    const auto effect = host::openStereoEffect(
        options.plugin, options.useDouble ? host::SampleSize::twice : host::SampleSize::single, pluginError);
    if (!effect) {
        throw RenderError(pluginError);
    }

    WatchedWriter writer(target.descriptor());
    SndFile out = writer.open(outputInfo, reason);
    if (!out) {
        throw RenderError("cannot write " + file.output + ": " + reason);
    }
    setEncoderQuality(out.get(), outputSubtype, options.quality);
    // Integer files hold samples beyond full scale at full scale, not wrapped.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it carries the time of writing, so the same render
    // would give different bytes from one second to the next.
    sf_command(out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (!effect->start(inputInfo.samplerate, options.block)) {
        throw RenderError("plug-in " + options.plugin + " could not be started at " +
                          std::to_string(inputInfo.samplerate) + " Hz");
    }
    // The meters run beside the render; the output's too where the file
    // holds exactly the samples written, else it measures the read-back.
    const bool floatFile = outputSubtype == SF_FORMAT_FLOAT;
    const bool exactFile = floatFile || outputSubtype == SF_FORMAT_DOUBLE;
    StreamMeter inputMeter(inputInfo.channels, inputInfo.samplerate, options.meterThreads);
    StreamMeter outputMeter(inputInfo.channels, inputInfo.samplerate, options.meterThreads);
    StreamMeter* outputDuring = exactFile ? &outputMeter : nullptr;
    // Dither wherever the samples are shortened into integers; --dither
    // none leaves it to libsndfile, which rounds.
    std::unique_ptr<Quantiser> quantiser;
    if (integerOutput && options.dither) {
        quantiser = std::make_unique<Quantiser>(outputSubtype, static_cast<std::size_t>(inputInfo.channels));
    }
    struct stat inputStatus {};
    const bool regularInput = fstat(inputFd, &inputStatus) == 0 && S_ISREG(inputStatus.st_mode);
    const bool gatherWrites = !lossySubtype(outputSubtype);
    RenderSummary summary;
    try {
        summary = options.useDouble ? process<double>(options, file, in.get(), out.get(), inputInfo, *effect,
                                                      integerOutput, inputMeter, outputDuring, floatFile,
                                                      quantiser.get(), !exactFile, regularInput, gatherWrites)
                                    : process<float>(options, file, in.get(), out.get(), inputInfo, *effect,
                                                     integerOutput, inputMeter, outputDuring, floatFile,
                                                     quantiser.get(), !exactFile, regularInput, gatherWrites);
    } catch (const RenderError&) {
        // libsndfile does not know why our writer failed; we do.
        if (writer.error() != 0) {
            throw RenderError("cannot write " + file.output + ": " + std::strerror(writer.error()));
        }
        throw;
    }
    effect->stop();
    checkWholeInputRead(file.input, inputFd, length, summary.frames);

    const int closed = sf_close(out.release());
    if (writer.error() != 0) {
        throw RenderError("cannot write " + file.output + ": " + std::strerror(writer.error()));
    }
    if (closed != 0) {
        throw RenderError("cannot finish writing " + file.output);
    }
    // Read the finished file back: whatever the encoder did, it must hold
    // every frame before it takes the output's name.
    const int readBack = open(target.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (readBack < 0) {
        throw RenderError("cannot read " + file.output + " back to check it: " + std::strerror(errno));
    }
    SF_INFO check{};
    SndFile written = openSound([&] { return sf_open_fd(readBack, SFM_READ, &check, SF_TRUE); }, reason);
    if (!written) {
        throw RenderError("cannot read " + file.output + " back to check it: " + reason);
    }
    // --align drops the latency and adds as much: every input frame has its output.
    const std::int64_t expected = summary.frames;
    if (check.frames != expected) {
        throw RenderError("cannot write " + file.output + ": the finished file holds " +
                          std::to_string(check.frames) + " of its " + std::to_string(expected) +
                          " frames (is the disk full?)");
    }
    readWhole(written.get(), check, file.output, exactFile ? nullptr : &outputMeter);
    const auto measured = [](StreamMeter& meter, const std::string& name) {
        try {
            return meter.figures();
        } catch (const RenderError& e) {
            throw RenderError("cannot measure " + name + ": " + e.what());
        }
    };
    summary.inputLoudness = measured(inputMeter, file.input);
    summary.outputLoudness = measured(outputMeter, file.output);
    summary.format = kind.name;
    summary.lossy = lossySubtype(outputSubtype);
    summary.dither = quantiser ? "tpdf" : "none";
    const LoudnessFigures& delivered = summary.outputLoudness;
    if (summary.lossy && (delivered.samplePeak > outputCeiling || delivered.truePeak > outputCeiling)) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "%s peaks at %+.2f dBFS (%+.2f dBTP) as encoded, above the clipper's ceiling of "
                      "%.2f dBFS: a lossy encoder does not keep a clipper's ceiling; write a lossless file "
                      "(.wav, .flac) or drive the clipper less",
                      file.output.c_str(), 20.0 * std::log10(delivered.samplePeak),
                      20.0 * std::log10(delivered.truePeak), 20.0 * std::log10(outputCeiling));
        summary.warnings.push_back(text);
    }
    return summary;
}

} // namespace brinkwall::render
