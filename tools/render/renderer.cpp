#include "tools/render/renderer.h"

#include "host/plugin_library.h"
#include "host/stereo_effect.h"
#include "tools/render/declared_length.h"
#include "tools/render/output_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brinkwall::render {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// libsndfile keeps the reason an open failed in one variable for the whole
// process, so parallel renders open files one at a time; otherwise one
// file's success could wipe another's reason before it is read.
std::mutex openLock;

template <typename Open> SndFile openSound(Open&& open, std::string& reason)
{
    const std::lock_guard<std::mutex> lock(openLock);
    SndFile file(open());
    reason = file ? "" : sf_strerror(nullptr);
    return file;
}

struct NamedCode {
    const char* name;
    int code;
};

const NamedCode formats[] = {{"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
                             {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
                             {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU}};
const NamedCode subtypes[] = {{"pcm16", SF_FORMAT_PCM_16},  {"pcm24", SF_FORMAT_PCM_24},
                              {"pcm32", SF_FORMAT_PCM_32},  {"float", SF_FORMAT_FLOAT},
                              {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}};

int lookUp(const NamedCode* table, std::size_t count, const std::string& name, const char* what)
{
    std::string known;
    for (std::size_t i = 0; i < count; ++i) {
        if (name == table[i].name) {
            return table[i].code;
        }
        known += std::string(i ? ", " : "") + table[i].name;
    }
    throw RenderError("unknown " + std::string(what) + " '" + name + "' (known: " + known + ")");
}

// The output format: the input's unless chosen; a subtype the new container
// cannot hold falls back to that container's usual one.
int outputFormat(const RenderOptions& options, const SF_INFO& inputInfo, int channels, int sampleRate)
{
    const int major =
        options.format.empty() ? (inputInfo.format & SF_FORMAT_TYPEMASK) : formatCode(options.format);
    int subtype =
        options.subtype.empty() ? (inputInfo.format & SF_FORMAT_SUBMASK) : subtypeCode(options.subtype);
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = sampleRate;
    probe.format = major | subtype;
    if (!sf_format_check(&probe) && options.subtype.empty()) {
        subtype = major == SF_FORMAT_FLAC  ? SF_FORMAT_PCM_24
                  : major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS
                                           : SF_FORMAT_FLOAT;
        probe.format = major | subtype;
    }
    if (!sf_format_check(&probe)) {
        throw RenderError("cannot write " + options.output + ": the format and subtype do not go together");
    }
    return probe.format;
}

sf_count_t readFrames(SNDFILE* file, float* data, sf_count_t frames)
{
    return sf_readf_float(file, data, frames);
}
sf_count_t readFrames(SNDFILE* file, double* data, sf_count_t frames)
{
    return sf_readf_double(file, data, frames);
}
sf_count_t writeFrames(SNDFILE* file, const float* data, sf_count_t frames)
{
    return sf_writef_float(file, data, frames);
}
sf_count_t writeFrames(SNDFILE* file, const double* data, sf_count_t frames)
{
    return sf_writef_double(file, data, frames);
}

template <typename Sample> bool sameBits(Sample a, Sample b)
{
    return std::memcmp(&a, &b, sizeof(Sample)) == 0;
}

class Progress {
  public:
    Progress(std::int64_t frames, int sampleRate, bool quiet)
        // Some formats do not know their length (SF_COUNT_MAX): no bar then.
        : total(frames), shown(!quiet && isatty(STDERR_FILENO) && frames < SF_COUNT_MAX / 2 &&
                               frames >= 5 * static_cast<std::int64_t>(sampleRate))
    {
    }

    void update(std::int64_t done)
    {
        if (!shown || total <= 0) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == lastPercent) {
            return;
        }
        lastPercent = percent;
        std::fprintf(stderr, "\r%s %3d%%", progressBar(done, total).c_str(), percent);
        std::fflush(stderr);
    }

    void finish()
    {
        if (shown && lastPercent >= 0) {
            std::fputs("\n", stderr);
        }
    }

  private:
    std::int64_t total;
    bool shown;
    int lastPercent = -1;
};

template <typename Sample>
RenderSummary process(const RenderOptions& options, SNDFILE* in, SNDFILE* out, const SF_INFO& info,
                      host::StereoEffect& effect, bool integerOutput)
{
    const auto block = static_cast<std::size_t>(options.block);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<Sample> interleaved(block * channels), written(block * channels);
    std::vector<Sample> inL(block), inR(block), outL(block), outR(block);
    Sample* inputs[] = {inL.data(), inR.data()};
    Sample* outputs[] = {outL.data(), outR.data()};

    RenderSummary summary;
    summary.sampleRate = info.samplerate;
    summary.channels = info.channels;
    Sample delayed[2] = {0, 0}; // the input one frame back, which the output should mostly repeat
    bool dropFirst = options.align;
    Progress progress(info.frames, info.samplerate, options.quiet);
    LoudnessMeter inputMeter(info.channels, info.samplerate);

    // Sends `frames` frames through the effect and writes what it emits.
    const auto runBlock = [&](std::size_t frames) {
        if (!effect.process(inputs, outputs, static_cast<std::int32_t>(frames))) {
            throw RenderError(std::string("the ") + effect.formatName() +
                              " plug-in refused a block of audio");
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const Sample results[] = {outL[i], outR[i]};
            for (std::size_t c = 0; c < channels; ++c) {
                summary.changedSamples += sameBits(results[c], delayed[c]) ? 0 : 1;
                delayed[c] = inputs[c][i];
            }
            if (dropFirst) {
                dropFirst = false;
                continue;
            }
            for (std::size_t c = 0; c < channels; ++c) {
                const double magnitude = std::fabs(static_cast<double>(results[c]));
                summary.clippedSamples += integerOutput && magnitude > 1.0 ? 1 : 0;
                written[kept * channels + c] = results[c];
            }
            ++kept;
        }
        const auto count = static_cast<sf_count_t>(kept);
        if (writeFrames(out, written.data(), count) != count) {
            throw RenderError("cannot write " + options.output + ": " + sf_strerror(out));
        }
    };

    for (;;) {
        const sf_count_t got = readFrames(in, interleaved.data(), static_cast<sf_count_t>(block));
        if (got <= 0) {
            break;
        }
        const auto frames = static_cast<std::size_t>(got);
        inputMeter.add(interleaved.data(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            inL[i] = interleaved[i * channels];
            inR[i] = interleaved[i * channels + channels - 1]; // mono feeds both inputs
            for (std::size_t c = 0; c < channels; ++c) {
                const double magnitude = std::fabs(static_cast<double>(interleaved[i * channels + c]));
                // The loudest finite sample: an infinity has no place in a plot.
                if (std::isfinite(magnitude) && magnitude > summary.inputPeak) {
                    summary.inputPeak = magnitude;
                    summary.peakFrame = summary.frames + static_cast<std::int64_t>(i);
                    summary.peakChannel = static_cast<int>(c);
                }
            }
        }
        runBlock(frames);
        summary.frames += got;
        progress.update(summary.frames);
    }
    if (sf_error(in) != SF_ERR_NO_ERROR) {
        throw RenderError("cannot read " + options.input + ": " + sf_strerror(in));
    }
    if (options.align) {
        // One frame of silence pushes the last held sample out.
        inL[0] = 0;
        inR[0] = 0;
        runBlock(1);
    }
    progress.finish();
    summary.inputLoudness = inputMeter.figures();
    return summary;
}

// Every write of the encoder goes through here, so a failure is seen even
// where libsndfile does not report it (the final flush of some encoders).
struct Writer {
    int fd;
    int error = 0;
};

sf_count_t writerLength(void* user)
{
    struct stat info {};
    return fstat(static_cast<Writer*>(user)->fd, &info) == 0 ? static_cast<sf_count_t>(info.st_size) : -1;
}
sf_count_t writerSeek(sf_count_t offset, int whence, void* user)
{
    return static_cast<sf_count_t>(lseek(static_cast<Writer*>(user)->fd, static_cast<off_t>(offset), whence));
}
sf_count_t writerRead(void* data, sf_count_t count, void* user)
{
    const ssize_t got = read(static_cast<Writer*>(user)->fd, data, static_cast<std::size_t>(count));
    return got < 0 ? 0 : static_cast<sf_count_t>(got);
}
sf_count_t writerWrite(const void* data, sf_count_t count, void* user)
{
    auto* writer = static_cast<Writer*>(user);
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = write(writer->fd, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            writer->error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}
sf_count_t writerTell(void* user)
{
    return static_cast<sf_count_t>(lseek(static_cast<Writer*>(user)->fd, 0, SEEK_CUR));
}

// The output as a listener hears it: the samples the file holds, after
// whatever quantisation or encoding its format applies.
LoudnessFigures measureFile(SNDFILE* file, const SF_INFO& info, const std::string& name)
{
    LoudnessMeter meter(info.channels, info.samplerate);
    if (!readPieces(file, info.channels,
                    [&](const double* samples, std::size_t frames) { meter.add(samples, frames); })) {
        throw RenderError("cannot read " + name + " back to measure it: " + sf_strerror(file));
    }
    return meter.figures();
}

} // namespace

bool readPieces(SNDFILE* file, int channels, const std::function<void(const double*, std::size_t)>& take)
{
    constexpr sf_count_t piece = 8192;
    std::vector<double> samples(static_cast<std::size_t>(piece * channels));
    sf_count_t got;
    while ((got = sf_readf_double(file, samples.data(), piece)) > 0) {
        take(samples.data(), static_cast<std::size_t>(got));
    }
    return sf_error(file) == SF_ERR_NO_ERROR;
}

std::string progressBar(std::int64_t done, std::int64_t total)
{
    constexpr std::int64_t width = 40;
    const std::int64_t filled = total > 0 ? (done < total ? done : total) * width / total : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
}

int formatCode(const std::string& name)
{
    return lookUp(formats, sizeof formats / sizeof formats[0], name, "format");
}

int subtypeCode(const std::string& name)
{
    return lookUp(subtypes, sizeof subtypes / sizeof subtypes[0], name, "subtype");
}

RenderSummary renderFile(const RenderOptions& options, const std::string& inputPath, OutputFile& target)
{
    const int inputFd = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0) {
        throw RenderError("cannot read " + options.input + ": " + std::strerror(errno));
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
        throw RenderError("cannot read " + options.input + ": " + std::strerror(errno));
    }
    std::string reason;
    SndFile in = openSound([&] { return sf_open_fd(soundFd, SFM_READ, &inputInfo, SF_TRUE); }, reason);
    if (!in) {
        throw RenderError("cannot read " + options.input + ": " + reason);
    }
    if (inputInfo.channels != 1 && inputInfo.channels != 2) {
        throw RenderError("input " + options.input + " has " + std::to_string(inputInfo.channels) +
                          " channels; only mono and stereo files are rendered");
    }
    if (inputInfo.samplerate <= 0) {
        throw RenderError("input " + options.input + " has no valid sample rate");
    }
    const InputLength length = inputLength(inputFd, inputInfo.frames, inputInfo.format, inputInfo.channels);

    SF_INFO outputInfo{};
    outputInfo.channels = inputInfo.channels;
    outputInfo.samplerate = inputInfo.samplerate;
    outputInfo.format = outputFormat(options, inputInfo, inputInfo.channels, inputInfo.samplerate);
    const int outputSubtype = outputInfo.format & SF_FORMAT_SUBMASK;
    const bool integerOutput = outputSubtype != SF_FORMAT_FLOAT && outputSubtype != SF_FORMAT_DOUBLE &&
                               outputSubtype != SF_FORMAT_VORBIS;

    const std::string pluginPath = options.plugin.empty() ? host::defaultPluginPath() : options.plugin;
    std::string pluginError;
    const auto effect = host::openStereoEffect(
        pluginPath, options.useDouble ? host::SampleSize::twice : host::SampleSize::single, pluginError);
    if (!effect) {
        throw RenderError(pluginError);
    }

    Writer writer{target.descriptor()};
    SF_VIRTUAL_IO io{writerLength, writerSeek, writerRead, writerWrite, writerTell};
    SndFile out = openSound([&] { return sf_open_virtual(&io, SFM_WRITE, &outputInfo, &writer); }, reason);
    if (!out) {
        throw RenderError("cannot write " + options.output + ": " + reason);
    }
    // Integer files hold samples beyond full scale at full scale, not wrapped.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it carries the time of writing, so the same render
    // would give different bytes from one second to the next.
    sf_command(out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (!effect->start(inputInfo.samplerate, options.block)) {
        throw RenderError("plug-in " + pluginPath + " could not be started at " +
                          std::to_string(inputInfo.samplerate) + " Hz");
    }
    const auto started = std::chrono::steady_clock::now();
    RenderSummary summary;
    try {
        summary = options.useDouble
                      ? process<double>(options, in.get(), out.get(), inputInfo, *effect, integerOutput)
                      : process<float>(options, in.get(), out.get(), inputInfo, *effect, integerOutput);
    } catch (const RenderError&) {
        // libsndfile does not know why our writer failed; we do.
        if (writer.error != 0) {
            throw RenderError("cannot write " + options.output + ": " + std::strerror(writer.error));
        }
        throw;
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    effect->stop();
    checkWholeInputRead(options.input, inputFd, length, summary.frames);

    const int closed = sf_close(out.release());
    if (writer.error != 0) {
        throw RenderError("cannot write " + options.output + ": " + std::strerror(writer.error));
    }
    if (closed != 0) {
        throw RenderError("cannot finish writing " + options.output);
    }
    // Read the finished file back: whatever the encoder did, it must hold
    // every frame before it takes the output's name.
    const int readBack = open(target.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (readBack < 0) {
        throw RenderError("cannot read " + options.output + " back to check it: " + std::strerror(errno));
    }
    SF_INFO check{};
    SndFile written = openSound([&] { return sf_open_fd(readBack, SFM_READ, &check, SF_TRUE); }, reason);
    if (!written) {
        throw RenderError("cannot read " + options.output + " back to check it: " + reason);
    }
    // --align drops one frame and adds one: every input frame has its output.
    const std::int64_t expected = summary.frames;
    if (check.frames != expected) {
        throw RenderError("cannot write " + options.output + ": the finished file holds " +
                          std::to_string(check.frames) + " of its " + std::to_string(expected) +
                          " frames (is the disk full?)");
    }
    summary.outputLoudness = measureFile(written.get(), check, options.output);
    return summary;
}

} // namespace brinkwall::render
