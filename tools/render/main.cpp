// brinkwall-render: clips audio files through a VST 2.4 effect library,
// hosted as a DAW hosts it.

#include "tools/render/demo_signal.h"
#include "tools/render/output_file.h"
#include "tools/render/renderer.h"
#include "tools/render/svg_plot.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace brinkwall::render;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

void onSignal(int)
{
    requestInterrupt();
}

std::string decibels(double linear)
{
    if (!(linear > 0.0)) {
        return "-inf dBFS";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(linear));
    return text;
}

void writeWholeFile(const std::string& path, const std::string& contents)
{
    OutputFile file(path);
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(file.descriptor(), data, left);
        if (written <= 0) {
            throw RenderError("cannot write " + path);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    file.commit();
}

std::vector<double> readWindow(const std::string& path, sf_count_t start, sf_count_t frames, int channel)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw RenderError("cannot read " + path + " back for the plot: " + sf_strerror(nullptr));
    }
    std::vector<double> interleaved(static_cast<std::size_t>(frames * info.channels));
    sf_count_t got = 0;
    if (sf_seek(file, start, SEEK_SET) >= 0) {
        got = sf_readf_double(file, interleaved.data(), frames);
    }
    sf_close(file);
    std::vector<double> out;
    const int c = channel < info.channels ? channel : 0;
    for (sf_count_t i = 0; i < got; ++i) {
        out.push_back(interleaved[static_cast<std::size_t>(i * info.channels + c)]);
    }
    return out;
}

// About 25 ms around the loudest input sample: a few cycles of the bass,
// wide enough to see the ceiling work, narrow enough to see samples.
void writePlot(const RenderOptions& options, const RenderSummary& summary)
{
    const auto half = static_cast<sf_count_t>(summary.sampleRate / 80);
    sf_count_t start = summary.peakFrame - half;
    start = start < 0 ? 0 : start;
    const sf_count_t frames = 2 * half + 1;

    PlotData data;
    data.input = readWindow(options.input, start, frames, summary.peakChannel);
    data.output = readWindow(options.output, start, frames, summary.peakChannel);
    data.startSeconds = static_cast<double>(start) / summary.sampleRate;
    data.sampleRate = summary.sampleRate;
    data.channelName = summary.channels == 1 ? "mono" : (summary.peakChannel == 0 ? "left" : "right");
    char title[160];
    std::snprintf(title, sizeof title, "Brinkwall: the loudest input peak (%s at %.3f s)",
                  decibels(summary.inputPeak).c_str(),
                  static_cast<double>(summary.peakFrame) / summary.sampleRate);
    data.title = title;
    writeWholeFile(options.plot, plotSvg(data));
}

void writeDemoInput(const std::string& path)
{
    const DemoSignal demo = makeDemoSignal();
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = demo.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    OutputFile file(path);
    SNDFILE* out = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_TRUE);
    if (!out) {
        throw RenderError("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    file.releaseDescriptor();
    const auto frames = static_cast<sf_count_t>(demo.interleaved.size() / 2);
    const bool complete = sf_writef_float(out, demo.interleaved.data(), frames) == frames;
    if (sf_close(out) != 0 || !complete) {
        throw RenderError("cannot write " + path);
    }
    file.commit();
}

std::string demoInputPath(const std::string& output)
{
    const auto slash = output.find_last_of('/');
    const auto dot = output.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? output.substr(0, dot) + "-input" + output.substr(dot) : output + "-input.wav";
}

} // namespace

int main(int argc, char** argv)
{
    RenderOptions options;
    std::string demo;
    CLI::App app{
        "Clips an audio file through the Brinkwall VST 2.4 plug-in, or another stereo VST 2.4 effect.\n"
        "Mono files feed both inputs and keep the left output.",
        "brinkwall-render"};
    app.add_option("input", options.input, "audio file to clip (WAV, AIFF, FLAC, Ogg, ...)");
    app.add_option("output", options.output, "file to write; refused if it exists, unless --force");
    app.add_option("--demo", demo,
                   "synthesise a demo, write it as OUT-input.wav beside OUT, and render it into OUT")
        ->option_text("OUT.wav");
    app.add_option("--plugin", options.plugin,
                   "VST 2.4 effect library (default: Brinkwall64 beside this program)")
        ->option_text("PATH");
    app.add_flag("--double", options.useDouble, "process 64-bit samples (processDoubleReplacing)");
    app.add_option("--block", options.block, "frames per processing block (default 512)")->option_text("N");
    app.add_flag("--align", options.align,
                 "remove the one-frame look-ahead delay so output lines up with input");
    app.add_option("--format", options.format, "output container: wav, aiff, flac, ogg, caf, w64, rf64, au")
        ->option_text("NAME");
    app.add_option("--subtype", options.subtype, "output samples: pcm16, pcm24, pcm32, float, double, vorbis")
        ->option_text("NAME");
    app.add_option("--plot", options.plot, "also draw input and output around the loudest input peak")
        ->option_text("FILE.svg");
    app.add_flag("--force", options.force, "replace existing output files");
    app.add_flag("--quiet", options.quiet, "no progress bar");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : exitUsage;
    }
    const bool demoMode = !demo.empty();
    if (demoMode ? !options.input.empty() : (options.input.empty() || options.output.empty())) {
        std::fprintf(stderr, "brinkwall-render: give INPUT and OUTPUT, or --demo OUT.wav (see --help)\n");
        return exitUsage;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        if (demoMode) {
            options.output = demo;
            options.input = demoInputPath(demo);
            checkOutputPath(options.input, "", options.force);
            checkOutputPath(options.output, options.input, options.force);
            writeDemoInput(options.input);
        } else {
            // Fail before the render rather than after it.
            formatCode(options.format.empty() ? "wav" : options.format);
            subtypeCode(options.subtype.empty() ? "float" : options.subtype);
        }
        if (!options.plot.empty()) {
            checkOutputPath(options.plot, options.input, options.force);
        }
        const RenderSummary summary = renderFile(options);
        if (!options.plot.empty()) {
            writePlot(options, summary);
        }

        const double duration = static_cast<double>(summary.frames) / summary.sampleRate;
        const auto samples = summary.frames * summary.channels;
        std::printf("%s -> %s\n", options.input.c_str(), options.output.c_str());
        std::printf("  frames       %lld (%.3f s at %d Hz, %s)\n", static_cast<long long>(summary.frames),
                    duration, summary.sampleRate, summary.channels == 1 ? "mono" : "stereo");
        std::printf("  input peak   %s\n", decibels(summary.inputPeak).c_str());
        std::printf("  output peak  %s\n", decibels(summary.outputPeak).c_str());
        std::printf(
            "  changed      %lld of %lld samples (%.1f %%, compared with the input delayed by one frame)\n",
            static_cast<long long>(summary.changedSamples), static_cast<long long>(samples),
            samples > 0 ? 100.0 * static_cast<double>(summary.changedSamples) / static_cast<double>(samples)
                        : 0.0);
        if (summary.seconds > 0.0) {
            std::printf("  speed        %.0fx real time\n", duration / summary.seconds);
        }
        if (demoMode) {
            std::printf("  demo input   %s\n", options.input.c_str());
        }
        if (!options.plot.empty()) {
            std::printf("  plot         %s\n", options.plot.c_str());
        }
    } catch (const RenderError& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return std::string(e.what()).rfind("interrupted", 0) == 0 ? exitInterrupted : exitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return exitFailure;
    }
    return 0;
}
