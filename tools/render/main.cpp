// brinkwall-render: clips audio files through a VST 2.4 effect library,
// hosted as a DAW hosts it.

#include "brinkwall_version.h"
#include "host/plugin_library.h"
#include "tools/render/demo_signal.h"
#include "tools/render/interrupt.h"
#include "tools/render/output_file.h"
#include "tools/render/renderer.h"
#include "tools/render/svg_plot.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace brinkwall::render;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

std::string decibels(double linear)
{
    if (!(linear > 0.0)) {
        return "-inf dBFS";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(linear));
    return text;
}

void writeWholeFile(OutputFile& file, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(file.descriptor(), data, left);
        if (written <= 0) {
            throw RenderError("cannot write " + file.path() + ": " +
                              std::strerror(written < 0 ? errno : ENOSPC));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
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
void writePlot(const RenderSummary& summary, const std::string& inputPath, const std::string& outputPath,
               OutputFile& plot)
{
    const auto half = static_cast<sf_count_t>(summary.sampleRate / 80);
    sf_count_t start = summary.peakFrame - half;
    start = start < 0 ? 0 : start;
    const sf_count_t frames = 2 * half + 1;

    PlotData data;
    data.input = readWindow(inputPath, start, frames, summary.peakChannel);
    data.output = readWindow(outputPath, start, frames, summary.peakChannel);
    data.startSeconds = static_cast<double>(start) / summary.sampleRate;
    data.sampleRate = summary.sampleRate;
    data.channelName = summary.channels == 1 ? "mono" : (summary.peakChannel == 0 ? "left" : "right");
    char title[160];
    std::snprintf(title, sizeof title, "Brinkwall: the loudest input peak (%s at %.3f s)",
                  decibels(summary.inputPeak).c_str(),
                  static_cast<double>(summary.peakFrame) / summary.sampleRate);
    data.title = title;
    writeWholeFile(plot, plotSvg(data));
}

void writeDemoInput(OutputFile& file)
{
    const DemoSignal demo = makeDemoSignal();
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = demo.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!out) {
        throw RenderError("cannot write " + file.path() + ": " + sf_strerror(nullptr));
    }
    const auto frames = static_cast<sf_count_t>(demo.interleaved.size() / 2);
    const bool complete = sf_writef_float(out, demo.interleaved.data(), frames) == frames;
    if (sf_close(out) != 0 || !complete) {
        throw RenderError("cannot write " + file.path());
    }
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// All or nothing: when one commit fails, the files this job already put in
// place (and that replaced nothing) are taken back out.
void commitAll(const std::vector<OutputFile*>& files)
{
    const SignalsHeld held;
    std::size_t done = 0;
    try {
        for (; done < files.size(); ++done) {
            files[done]->commit();
        }
    } catch (...) {
        while (done > 0) {
            files[--done]->withdraw();
        }
        throw;
    }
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
    CLI::App app{"Clips an audio file through the Brinkwall plug-in, or another stereo VST 2.4, CLAP or VST "
                 "3 effect.\n"
                 "Mono files feed both inputs and keep the left output.",
                 "brinkwall-render"};
    app.set_version_flag("--version", "brinkwall-render " BRINKWALL_VERSION_TEXT);
    app.add_option("input", options.input, "audio file to clip (WAV, AIFF, FLAC, Ogg, ...)");
    app.add_option("output", options.output, "file to write; refused if it exists, unless --force");
    app.add_option("--demo", demo,
                   "synthesise a demo, write it as OUT-input.wav beside OUT, and render it into OUT")
        ->option_text("OUT.wav");
    app.add_option("--plugin", options.plugin,
                   "the effect: a VST 2.4 library, a .clap file or a .vst3 bundle "
                   "(default: Brinkwall64 beside this program, or in ../lib/vst from it)")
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

    installInterruptHandlers();
    try {
        // Fail before the render rather than after it.
        formatCode(options.format.empty() ? "wav" : options.format);
        subtypeCode(options.subtype.empty() ? "float" : options.subtype);
        if (demoMode) {
            options.output = demo;
            options.input = demoInputPath(demo);
        }
        if (options.plugin.empty()) {
            options.plugin = brinkwall::host::defaultPluginPath();
        }
        // Every file this job reads or writes, compared as files before
        // anything is written.
        std::vector<JobPath> paths = {{options.output, "output", true},
                                      {options.input, demoMode ? "demo input" : "input", demoMode},
                                      {options.plugin, "plug-in", false}};
        if (!options.plot.empty()) {
            paths.push_back({options.plot, "plot", true});
        }
        checkDistinct(paths.data(), static_cast<int>(paths.size()));
        for (const JobPath& p : paths) {
            if (p.written) {
                checkOutputPath(p.path, options.force);
            }
        }
        if (!options.plot.empty() && !demoMode && !isRegularFile(options.input)) {
            throw RenderError("--plot reads the input " + options.input +
                              " a second time; give a file, not a pipe or device");
        }
        // A temporary file for everything written, so a folder that cannot
        // be written fails before the render, and a failed job commits nothing.
        std::unique_ptr<OutputFile> demoFile, plotFile;
        if (demoMode) {
            demoFile = std::make_unique<OutputFile>(options.input, options.force);
        }
        if (!options.plot.empty()) {
            plotFile = std::make_unique<OutputFile>(options.plot, options.force);
        }
        OutputFile outputFile(options.output, options.force);
        std::string readPath = options.input;
        if (demoFile) {
            writeDemoInput(*demoFile);
            readPath = demoFile->temporaryPath();
        }
        const RenderSummary summary = renderFile(options, readPath, outputFile);
        if (plotFile) {
            writePlot(summary, readPath, outputFile.temporaryPath(), *plotFile);
        }
        std::vector<OutputFile*> files;
        for (OutputFile* f : {demoFile.get(), plotFile.get(), &outputFile}) {
            if (f) {
                files.push_back(f);
            }
        }
        commitAll(files);

        const double duration = static_cast<double>(summary.frames) / summary.sampleRate;
        const auto samples = summary.frames * summary.channels;
        std::printf("%s -> %s\n", options.input.c_str(), options.output.c_str());
        std::printf("  frames       %lld (%.3f s at %d Hz, %s)\n", static_cast<long long>(summary.frames),
                    duration, summary.sampleRate, summary.channels == 1 ? "mono" : "stereo");
        std::printf("  input peak   %s\n", decibels(summary.inputPeak).c_str());
        std::printf("  output peak  %s\n", decibels(summary.outputPeak).c_str());
        if (summary.clippedSamples > 0) {
            std::printf("  held         %lld samples beyond full scale at full scale (integer output)\n",
                        static_cast<long long>(summary.clippedSamples));
        }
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return exitFailure;
    }
    return 0;
}
