#include "tools/render/renderer.h"

#include "host/hosted_effect.h"
#include "tools/render/output_file.h"
#include "vst/effect_opcodes.h"
#include "vst/vst_limits.h"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::render {

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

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

std::unique_ptr<host::HostedEffect> loadEffect(const std::string& path,
                                               std::unique_ptr<host::PluginLibrary>& library, bool useDouble)
{
    std::string error;
    library = host::PluginLibrary::open(path, error);
    if (!library) {
        throw RenderError(error);
    }
    const host::PluginEntry entry = library->entry();
    if (!entry) {
        throw RenderError("plug-in " + path + " exports no VST 2.4 entry (VSTPluginMain or main)");
    }
    auto effect = host::HostedEffect::create(entry, host::plainHostCallback);
    if (!effect) {
        throw RenderError("plug-in " + path + " is not a VST 2.4 effect (its entry gave no effect record)");
    }
    const AEffect& record = *effect->record();
    if ((record.flags & effFlagsIsSynth) || effect->dispatch(effGetPlugCategory) == kPlugCategSynth) {
        throw RenderError("plug-in " + path + " is an instrument, not an effect");
    }
    if (record.numInputs != 2 || record.numOutputs != 2) {
        throw RenderError("plug-in " + path + " has " + std::to_string(record.numInputs) + " inputs and " +
                          std::to_string(record.numOutputs) +
                          " outputs; only stereo effects (2 and 2) are hosted");
    }
    const VstInt32 needed = useDouble ? effFlagsCanDoubleReplacing : effFlagsCanReplacing;
    if (!(record.flags & needed)) {
        throw RenderError("plug-in " + path + " cannot process " + (useDouble ? "64-bit" : "32-bit") +
                          " samples in place of its output");
    }
    return effect;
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
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", percent);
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
                      host::HostedEffect& effect)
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

    // Sends `frames` frames through the effect and writes what it emits.
    const auto runBlock = [&](std::size_t frames) {
        effect.process(inputs, outputs, static_cast<VstInt32>(frames));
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
                summary.outputPeak = magnitude > summary.outputPeak ? magnitude : summary.outputPeak;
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
        if (interruptRequested) {
            throw RenderError("interrupted; " + options.output + " was not written");
        }
        const sf_count_t got = readFrames(in, interleaved.data(), static_cast<sf_count_t>(block));
        if (got <= 0) {
            break;
        }
        const auto frames = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < frames; ++i) {
            inL[i] = interleaved[i * channels];
            inR[i] = interleaved[i * channels + channels - 1]; // mono feeds both inputs
            for (std::size_t c = 0; c < channels; ++c) {
                const double magnitude = std::fabs(static_cast<double>(interleaved[i * channels + c]));
                if (magnitude > summary.inputPeak) {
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
    return summary;
}

// libsndfile reads a file whose header claims more sample data than there is
// by quietly stopping early, and notes the difference in its log as
// "data : <claimed> (should be <present>)". A render of half a file must not
// look like success.
bool headerPromisesMore(SNDFILE* file)
{
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::size_t first = text.find_first_not_of(' ', start);
        const std::string line = first < end ? text.substr(first, end - first) : std::string();
        const bool dataChunk = line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0;
        if (dataChunk && line.find("(should be") != std::string::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

void requestInterrupt()
{
    interruptRequested = 1;
}

int formatCode(const std::string& name)
{
    return lookUp(formats, sizeof formats / sizeof formats[0], name, "format");
}

int subtypeCode(const std::string& name)
{
    return lookUp(subtypes, sizeof subtypes / sizeof subtypes[0], name, "subtype");
}

RenderSummary renderFile(const RenderOptions& options)
{
    if (options.block < 1 || options.block > 1 << 20) {
        throw RenderError("block size " + std::to_string(options.block) + " is out of range (1 to 1048576)");
    }
    SF_INFO inputInfo{};
    SndFile in(sf_open(options.input.c_str(), SFM_READ, &inputInfo));
    if (!in) {
        throw RenderError("cannot read " + options.input + ": " + sf_strerror(nullptr));
    }
    if (headerPromisesMore(in.get())) {
        throw RenderError("input " + options.input +
                          " is truncated or damaged: its header promises more audio than the file holds");
    }
    if (inputInfo.channels != 1 && inputInfo.channels != 2) {
        throw RenderError("input " + options.input + " has " + std::to_string(inputInfo.channels) +
                          " channels; only mono and stereo files are rendered");
    }
    if (inputInfo.samplerate <= 0) {
        throw RenderError("input " + options.input + " has no valid sample rate");
    }
    checkOutputPath(options.output, options.input, options.force);

    SF_INFO outputInfo{};
    outputInfo.channels = inputInfo.channels;
    outputInfo.samplerate = inputInfo.samplerate;
    outputInfo.format = outputFormat(options, inputInfo, inputInfo.channels, inputInfo.samplerate);

    std::unique_ptr<host::PluginLibrary> library;
    const std::string pluginPath = options.plugin.empty() ? host::defaultPluginPath() : options.plugin;
    auto effect = loadEffect(pluginPath, library, options.useDouble);

    OutputFile target(options.output);
    SndFile out(sf_open_fd(target.descriptor(), SFM_WRITE, &outputInfo, SF_TRUE));
    if (!out) {
        throw RenderError("cannot write " + options.output + ": " + sf_strerror(nullptr));
    }
    target.releaseDescriptor();

    effect->start(static_cast<float>(inputInfo.samplerate), options.block);
    const auto started = std::chrono::steady_clock::now();
    RenderSummary summary = options.useDouble
                                ? process<double>(options, in.get(), out.get(), inputInfo, *effect)
                                : process<float>(options, in.get(), out.get(), inputInfo, *effect);
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    effect->stop();
    effect->close();

    if (sf_close(out.release()) != 0) {
        throw RenderError("cannot finish writing " + options.output);
    }
    target.commit();
    return summary;
}

} // namespace brinkwall::render
