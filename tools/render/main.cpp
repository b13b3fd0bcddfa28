// brinkwall-render: clips audio files through a VST 2.4 effect library,
// hosted as a DAW hosts it.

#include "host/plugin_library.h"
#include "product/identity.h"
#include "tools/render/batch.h"
#include "tools/render/demo_signal.h"
#include "tools/render/interrupt.h"
#include "tools/render/output_file.h"
#include "tools/render/renderer.h"
#include "tools/render/report.h"
#include "tools/render/svg_plot.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brinkwall::render;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// A figure to one decimal with its unit; -infinity (silence) and NaN as "-inf".
std::string figureText(double value, const char* unit, bool signed_)
{
    char text[32];
    if (std::isnan(value) || value == -std::numeric_limits<double>::infinity()) {
        std::snprintf(text, sizeof text, "-inf %s", unit);
    } else {
        std::snprintf(text, sizeof text, signed_ ? "%+.1f %s" : "%.1f %s", value, unit);
    }
    return text;
}

std::string decibels(double linear, const char* unit = "dBFS")
{
    return figureText(toDecibels(linear), unit, true);
}

std::string loudness(double value, const char* unit)
{
    return figureText(value, unit, false);
}

void writeAll(int fd, const std::string& name, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw RenderError("cannot write " + name + ": " + std::strerror(written < 0 ? errno : ENOSPC));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

SNDFILE* openForPlot(const std::string& path, SF_INFO& info)
{
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw RenderError("cannot read " + path + " back for the plot: " + sf_strerror(nullptr));
    }
    return file;
}

std::vector<double> readWindow(const std::string& path, sf_count_t start, sf_count_t frames, int channel)
{
    SF_INFO info{};
    SNDFILE* file = openForPlot(path, info);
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

constexpr int overviewPixels = 790;

// The lowest and highest sample of all channels under each pixel of the
// overview, read in pieces so any length fits.
Envelope envelopeOf(const std::string& path, int pixels)
{
    SF_INFO info{};
    SNDFILE* file = openForPlot(path, info);
    Envelope envelope;
    envelope.low.assign(static_cast<std::size_t>(pixels), 0.0);
    envelope.high.assign(static_cast<std::size_t>(pixels), 0.0);
    const sf_count_t total = info.frames > 0 ? info.frames : 1;
    sf_count_t at = 0;
    // A plot of what could be read: a read error is the render's to report.
    readPieces(file, info.channels, [&](const double* samples, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++at) {
            const auto p = static_cast<std::size_t>((at < total ? at : total - 1) * pixels / total);
            for (int c = 0; c < info.channels; ++c) {
                const double v =
                    samples[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
                envelope.low[p] = v < envelope.low[p] ? v : envelope.low[p];
                envelope.high[p] = v > envelope.high[p] ? v : envelope.high[p];
            }
        }
    });
    sf_close(file);
    return envelope;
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
    data.overviewInput = envelopeOf(inputPath, overviewPixels);
    data.overviewOutput = envelopeOf(outputPath, overviewPixels);
    data.totalSeconds = static_cast<double>(summary.frames) / summary.sampleRate;
    writeAll(plot.descriptor(), plot.path(), plotSvg(data));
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

void printSummary(std::FILE* to, const FileOutcome& file, const std::string& demoInput,
                  const std::string& plot)
{
    const RenderSummary& s = file.summary;
    const LoudnessFigures& in = s.inputLoudness;
    const LoudnessFigures& out = s.outputLoudness;
    const double duration = static_cast<double>(s.frames) / s.sampleRate;
    const auto samples = s.frames * s.channels;
    std::fprintf(to, "%s -> %s\n", file.input.c_str(), file.output.c_str());
    std::fprintf(to, "  frames       %lld (%.3f s at %d Hz, %s)\n", static_cast<long long>(s.frames),
                 duration, s.sampleRate, s.channels == 1 ? "mono" : "stereo");
    std::fprintf(to, "  input peak   %s sample, %s true\n", decibels(in.samplePeak).c_str(),
                 decibels(in.truePeak, "dBTP").c_str());
    const double over = toDecibels(out.truePeak) - ceilingDecibels();
    char beside[96];
    if (out.nonFinite > 0) {
        std::snprintf(beside, sizeof beside, "non-finite samples: not within");
    } else if (over > 0.0) {
        std::snprintf(beside, sizeof beside, "%.1f dB of inter-sample peaks above", over);
    } else {
        std::snprintf(beside, sizeof beside, "within");
    }
    std::fprintf(to, "  output peak  %s sample, %s true (%s the ceiling 0.94 = %.1f dBFS)\n",
                 decibels(out.samplePeak).c_str(), decibels(out.truePeak, "dBTP").c_str(), beside,
                 ceilingDecibels());
    std::fprintf(to, "  loudness     %s in, %s out (integrated)\n", loudness(in.integrated, "LUFS").c_str(),
                 loudness(out.integrated, "LUFS").c_str());
    std::fprintf(to, "  range        %s in, %s out (loudness range)\n", loudness(in.range, "LU").c_str(),
                 loudness(out.range, "LU").c_str());
    std::fprintf(to, "  short-term   %s in, %s out (loudest 3 s)\n",
                 loudness(in.shortTermMax, "LUFS").c_str(), loudness(out.shortTermMax, "LUFS").c_str());
    for (const auto& side :
         {std::make_pair("input ", in.nonFinite), std::make_pair("output", out.nonFinite)}) {
        if (side.second > 0) {
            std::fprintf(to, "  non-finite   %s holds %lld NaN or infinite samples, measured as silence\n",
                         side.first, static_cast<long long>(side.second));
        }
    }
    if (s.clippedSamples > 0) {
        std::fprintf(to, "  held         %lld samples beyond full scale at full scale (integer output)\n",
                     static_cast<long long>(s.clippedSamples));
    }
    std::fprintf(
        to, "  changed      %lld of %lld samples (%.1f %%, compared with the input delayed by one frame)\n",
        static_cast<long long>(s.changedSamples), static_cast<long long>(samples),
        samples > 0 ? 100.0 * static_cast<double>(s.changedSamples) / static_cast<double>(samples) : 0.0);
    if (s.seconds > 0.0) {
        std::fprintf(to, "  speed        %.0fx real time\n", duration / s.seconds);
    }
    if (!demoInput.empty()) {
        std::fprintf(to, "  demo input   %s\n", demoInput.c_str());
    }
    if (!plot.empty()) {
        std::fprintf(to, "  plot         %s\n", plot.c_str());
    }
}

// One row per file, in the order given.
void printTable(std::FILE* to, const std::vector<FileOutcome>& files)
{
    int width = 5;
    for (const FileOutcome& f : files) {
        width = static_cast<int>(f.input.size()) > width ? static_cast<int>(f.input.size()) : width;
    }
    width = width > 48 ? 48 : width;
    std::fprintf(to, "%-*s  %-8s  %9s  %9s  %9s  %8s\n", width, "input", "outcome", "LUFS in", "LUFS out",
                 "dBTP out", "changed");
    int failed = 0;
    for (const FileOutcome& f : files) {
        if (!f.rendered) {
            ++failed;
            std::fprintf(to, "%-*s  %-8s  %s\n", width, f.input.c_str(), "failed", f.error.c_str());
            continue;
        }
        const RenderSummary& s = f.summary;
        const auto samples = s.frames * s.channels;
        const auto figure = [](double value) {
            char text[16];
            std::snprintf(text, sizeof text, std::isfinite(value) ? "%.1f" : "-inf", value);
            return std::string(text);
        };
        std::fprintf(
            to, "%-*s  %-8s  %9s  %9s  %9s  %6.1f %%\n", width, f.input.c_str(), "rendered",
            figure(s.inputLoudness.integrated).c_str(), figure(s.outputLoudness.integrated).c_str(),
            figure(toDecibels(s.outputLoudness.truePeak)).c_str(),
            samples > 0 ? 100.0 * static_cast<double>(s.changedSamples) / static_cast<double>(samples) : 0.0);
    }
    std::fprintf(to, "%zu files: %zu rendered, %d failed\n", files.size(),
                 files.size() - static_cast<std::size_t>(failed), failed);
}

// Where the report goes: a file made like every other output, or standard
// output ("-"), in which case the text summary moves to standard error. It
// is written only once every outcome is final.
struct Report {
    std::string path;
    std::unique_ptr<OutputFile> file;
    bool toStandardOutput() const { return path == "-"; }
    bool toFile() const { return !path.empty() && !toStandardOutput(); }

    // Throws RenderError when the report could not be written whole.
    void write(const std::vector<FileOutcome>& files) const
    {
        const std::string json = reportJson(files);
        if (toStandardOutput()) {
            std::fflush(stdout);
            writeAll(STDOUT_FILENO, "the report to the standard output", json);
        } else if (file) {
            writeAll(file->descriptor(), file->path(), json);
            file->commit();
        }
    }

    // Its own name is checked and its temporary file made before anything
    // else of the job: if it cannot be written, nothing is.
    void prepare(const std::vector<JobPath>& others, bool force)
    {
        if (!toFile()) {
            return;
        }
        JobPaths own;
        own.add({path, "report", true});
        for (const JobPath& p : others) {
            if (own.find(p.path) >= 0) {
                throw RenderError("report " + path + " is the " + p.what + " file" +
                                  (p.path == path ? "" : " " + p.path) + "; choose another name");
            }
        }
        checkOutputPath(path, force);
        file = std::make_unique<OutputFile>(path, force);
    }
};

// DIR/<the input's name>, with the extension of the chosen format if one is
// chosen, so the name never claims a format the file is not in.
std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& format)
{
    std::string name = std::filesystem::path(input).filename().string();
    if (!format.empty()) {
        const auto dot = name.find_last_of('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + format;
    }
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

class BatchProgress {
  public:
    BatchProgress(std::size_t files, bool quiet) : total(files), shown(!quiet && isatty(STDERR_FILENO)) {}

    void fileDone(bool ok)
    {
        ++done;
        failed += ok ? 0 : 1;
        if (!shown) {
            return;
        }
        std::fprintf(stderr, "\r%s %zu of %zu files%s",
                     progressBar(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)).c_str(),
                     done, total, failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
        if (done == total) {
            std::fputs("\n", stderr);
        }
        std::fflush(stderr);
    }

  private:
    std::size_t total;
    bool shown;
    std::size_t done = 0;
    std::size_t failed = 0;
};

// Prints a failure the moment it happens, so a long batch shows it early.
std::mutex errorLock;
void reportFailure(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(errorLock);
    std::fprintf(stderr, "%sbrinkwall-render: %s\n", isatty(STDERR_FILENO) ? "\r" : "", text.c_str());
}

// The report last, once the outcome is final; a report that cannot be
// written fails the job, and then a job that wrote files takes them back.
int finish(const std::vector<FileOutcome>& outcomes, Report& report,
           const std::vector<OutputFile*>& committed)
{
    try {
        report.write(outcomes);
    } catch (const RenderError& e) {
        if (report.toFile()) {
            for (auto f = committed.rbegin(); f != committed.rend(); ++f) {
                (*f)->withdraw();
            }
        }
        reportFailure(e.what());
        return exitFailure;
    }
    for (const FileOutcome& f : outcomes) {
        if (!f.rendered) {
            return exitFailure;
        }
    }
    return 0;
}

int renderSingle(RenderOptions options, const std::string& demo, Report& report)
{
    const bool demoMode = !demo.empty();
    FileOutcome outcome;
    std::unique_ptr<OutputFile> demoFile, plotFile, outputFile;
    if (demoMode) {
        options.output = demo;
        options.input = demoInputPath(demo);
    }
    outcome.input = options.input;
    outcome.output = options.output;
    // Every file this job reads or writes, compared as files before
    // anything is written.
    std::vector<JobPath> paths = {{options.output, "output", true},
                                  {options.input, demoMode ? "demo input" : "input", demoMode},
                                  {options.plugin, "plug-in", false}};
    if (!options.plot.empty()) {
        paths.push_back({options.plot, "plot", true});
    }
    report.prepare(paths, options.force);

    // From here on a failure is the file's outcome, and goes in the report.
    std::vector<OutputFile*> files;
    try {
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
        // A temporary file for everything written, so a folder that cannot be
        // written fails before the render, and a failed job commits nothing.
        if (demoMode) {
            demoFile = std::make_unique<OutputFile>(options.input, options.force);
        }
        if (!options.plot.empty()) {
            plotFile = std::make_unique<OutputFile>(options.plot, options.force);
        }
        outputFile = std::make_unique<OutputFile>(options.output, options.force);

        std::string readPath = options.input;
        if (demoFile) {
            writeDemoInput(*demoFile);
            readPath = demoFile->temporaryPath();
        }
        outcome.summary = renderFile(options, readPath, *outputFile);
        if (plotFile) {
            writePlot(outcome.summary, readPath, outputFile->temporaryPath(), *plotFile);
        }
        for (OutputFile* f : {demoFile.get(), plotFile.get(), outputFile.get()}) {
            if (f) {
                files.push_back(f);
            }
        }
        commitAll(files);
        outcome.rendered = true;
    } catch (const std::exception& e) {
        outcome.error = e.what();
        files.clear();
        reportFailure(outcome.error);
    }
    const int status = finish({outcome}, report, files);
    if (status == 0 && !options.quiet) {
        printSummary(report.toStandardOutput() ? stderr : stdout, outcome, demoMode ? options.input : "",
                     options.plot);
    }
    return status;
}

// One input of a batch, rendered with the promises of a single render.
FileOutcome renderOne(const RenderOptions& options, const std::string& input, const std::string& output)
{
    FileOutcome outcome;
    outcome.input = input;
    outcome.output = output;
    try {
        checkOutputPath(output, options.force);
        OutputFile file(output, options.force);
        RenderOptions own = options;
        own.input = input;
        own.output = output;
        own.quiet = true; // the batch has one progress line of its own
        outcome.summary = renderFile(own, input, file);
        commitAll({&file});
        outcome.rendered = true;
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

int renderBatch(const RenderOptions& options, const std::vector<std::string>& inputs,
                const std::string& folder, int jobs, Report& report)
{
    std::vector<std::string> outputs;
    std::vector<JobPath> readOrWritten;
    for (const std::string& input : inputs) {
        outputs.push_back(batchOutputPath(folder, input, options.format));
        readOrWritten.push_back({input, "input", false});
    }
    readOrWritten.push_back({options.plugin, "plug-in", false});
    for (const std::string& output : outputs) {
        readOrWritten.push_back({output, "output", true});
    }
    report.prepare(readOrWritten, options.force);

    std::vector<FileOutcome> outcomes(inputs.size());
    std::vector<std::string> refused(inputs.size());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        const std::string why = "cannot use " + folder + " as the output folder: " +
                                (error ? error.message() : std::string("it is not a folder"));
        reportFailure(why);
        refused.assign(inputs.size(), why);
    } else {
        // An output may be neither an input nor the plug-in, nor any other
        // input's output: each looked up once, so thousands of inputs
        // cost no more than thousands of look-ups.
        JobPaths read;
        for (std::size_t k = 0; k <= inputs.size(); ++k) {
            read.add(readOrWritten[k]);
        }
        JobPaths written;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const JobPaths::Identity id = JobPaths::identify(outputs[k]);
            const int same = read.find(id);
            const int earlier = written.find(id);
            if (earlier >= 0) {
                refused[k] = "output " + outputs[k] + " is also the output of " +
                             inputs[static_cast<std::size_t>(earlier)] + "; rename one of them";
            } else if (same >= 0) {
                const JobPath& other = read.at(same);
                refused[k] = "output " + outputs[k] + " is the " + other.what + " file" +
                             (other.path == outputs[k] ? "" : " " + other.path) + "; choose another name";
            }
            // Every output takes its place, refused or not, so indices match.
            written.add({outputs[k], "output", false}, id);
        }
    }
    setInterruptMessage("brinkwall-render: interrupted; the files not finished were removed\n");
    BatchProgress progress(inputs.size(), options.quiet);
    runJobs(
        inputs.size(), jobs,
        [&](std::size_t k) {
            if (!refused[k].empty()) {
                outcomes[k] = {inputs[k], outputs[k], false, refused[k], {}};
                return;
            }
            outcomes[k] = renderOne(options, inputs[k], outputs[k]);
        },
        [&](std::size_t k) {
            if (!outcomes[k].rendered) {
                reportFailure(outcomes[k].error);
            }
            progress.fileDone(outcomes[k].rendered);
        },
        [&](std::size_t k, const std::string& why) {
            outcomes[k] = {inputs[k], outputs[k], false, "cannot start a thread to render it: " + why, {}};
        });

    const int status = finish(outcomes, report, {});
    if (!options.quiet) {
        printTable(report.toStandardOutput() ? stderr : stdout, outcomes);
    }
    return status;
}

// Descriptors 0-2 closed at start would be taken by the first files the
// program opens, and the report or an error line would then be written into
// an audio file. /dev/null takes their place before anything else is opened.
void openMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            _exit(exitFailure);
        }
    }
}

// How many files a batch can have open at once: a job holds up to about
// eight descriptors (input, its copy for libsndfile, the temporary output,
// its read-back, a loaded library, a folder being synced, a fallback copy),
// and the program needs a few of its own.
int jobsForDescriptors(int wanted)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return wanted;
    }
    // Ask for what the hard limit allows (we never use select()).
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20) {
        return wanted;
    }
    const int available = static_cast<int>(limit.rlim_cur);
    int open = 0;
    for (int fd = 0; fd < available && fd < 4096; ++fd) {
        open += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    constexpr int perJob = 8;
    constexpr int reserve = 8;
    const int fit = (available - open - reserve) / perJob;
    return fit < 1 ? 1 : (fit < wanted ? fit : wanted);
}

} // namespace

int main(int argc, char** argv)
{
    openMissingStandardDescriptors();
    // A reader that leaves early costs no render (a write to it fails with
    // EPIPE instead), and a file-size limit fails the one file that meets it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    RenderOptions options;
    std::vector<std::string> files;
    std::string demo, outDir, reportPath;
    const unsigned cores = std::thread::hardware_concurrency();
    int jobs = cores > 0 ? static_cast<int>(cores) : 1;
    CLI::App app{"Clips an audio file through the Brinkwall plug-in, or another stereo VST 2.4, CLAP or VST "
                 "3 effect, and measures loudness and true peak before and after.\n"
                 "Mono files feed both inputs and keep the left output.\n"
                 "  brinkwall-render [options] INPUT OUTPUT\n"
                 "  brinkwall-render [options] INPUT... --out-dir DIR\n"
                 "  brinkwall-render [options] --demo OUT.wav",
                 "brinkwall-render"};
    app.set_version_flag("--version", "brinkwall-render " BRINKWALL_VERSION_TEXT);
    app.add_option("files", files,
                   "INPUT OUTPUT: the audio file to clip (WAV, AIFF, FLAC, Ogg, ...) and the file to write, "
                   "refused if it exists unless --force; with --out-dir, every name is an input");
    app.add_option("--out-dir", outDir,
                   "render every INPUT into DIR under its own name (made if missing); a failed file does "
                   "not stop the others")
        ->option_text("DIR");
    app.add_option("-j,--jobs", jobs, "files rendered at once with --out-dir (default: the number of cores)")
        ->option_text("N");
    app.add_option("--report", reportPath,
                   "also write the figures as JSON (schema: brinkwall-render-report-2); '-' for standard "
                   "output, which moves the text summary to standard error")
        ->option_text("FILE.json");
    app.add_option("--demo", demo,
                   "synthesise a demo, write it as OUT-input.wav beside OUT, and render it into OUT")
        ->option_text("OUT.wav");
    app.add_option("--plugin", options.plugin,
                   "the effect: a VST 2.4 library, a .clap file, a .vst3 bundle, or an .lv2 bundle or "
                   "LV2 plug-in URI "
                   "(default: Brinkwall64 beside this program, or in ../lib/vst from it)")
        ->option_text("PATH");
    app.add_flag("--double", options.useDouble, "process 64-bit samples (processDoubleReplacing)");
    app.add_option("--block", options.block, "frames per processing block (default 512)")->option_text("N");
    app.add_flag("--align", options.align,
                 "remove the one-frame look-ahead delay so output lines up with input");
    app.add_option("--format", options.format,
                   "output container: wav, aiff, flac, ogg, caf, w64, rf64, au (with --out-dir, also the "
                   "outputs' extension)")
        ->option_text("NAME");
    app.add_option("--subtype", options.subtype, "output samples: pcm16, pcm24, pcm32, float, double, vorbis")
        ->option_text("NAME");
    app.add_option("--plot", options.plot,
                   "also draw the whole file's envelope and a close view of the loudest input peak")
        ->option_text("FILE.svg");
    app.add_flag("--force", options.force, "replace existing output files");
    app.add_flag("--quiet", options.quiet,
                 "print nothing but errors: no progress, summary or table (--report is unchanged)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : exitUsage;
    }
    const bool demoMode = !demo.empty();
    const bool batchMode = !outDir.empty();
    const char* usage = nullptr;
    if (demoMode && (!files.empty() || batchMode)) {
        usage = "--demo takes no INPUT, OUTPUT or --out-dir";
    } else if (batchMode && files.empty()) {
        usage = "give one or more INPUT files with --out-dir";
    } else if (!demoMode && !batchMode && files.size() != 2) {
        usage = files.size() > 2 ? "give INPUT and OUTPUT, or several inputs with --out-dir DIR"
                                 : "give INPUT and OUTPUT, or --demo OUT.wav";
    } else if (jobs < 1) {
        usage = "--jobs must be 1 or more";
    } else if (batchMode && !options.plot.empty()) {
        usage = "--plot draws one file; it cannot be used with --out-dir";
    } else if (options.block < 1 || options.block > maximumBlock) {
        usage = "--block must be 1 to 1048576 frames";
    }
    std::string badName;
    if (!usage) {
        try {
            formatCode(options.format.empty() ? "wav" : options.format);
            subtypeCode(options.subtype.empty() ? "float" : options.subtype);
        } catch (const RenderError& e) {
            badName = e.what();
            usage = badName.c_str();
        }
    }
    if (usage) {
        std::fprintf(stderr, "brinkwall-render: %s (see --help)\n", usage);
        return exitUsage;
    }
    jobs = jobs > maximumJobs ? maximumJobs : jobs;

    installInterruptHandlers();
    Report report{reportPath, nullptr};
    try {
        if (options.plugin.empty()) {
            options.plugin = brinkwall::host::defaultPluginPath();
        }
        if (batchMode) {
            return renderBatch(options, files, outDir, jobsForDescriptors(jobs), report);
        }
        if (!demoMode) {
            options.input = files[0];
            options.output = files[1];
        }
        return renderSingle(options, demo, report);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return exitFailure;
    }
}
