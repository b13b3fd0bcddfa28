#include "tools/render/job.h"

#include "host/stereo_effect.h"
#include "tools/render/batch.h"
#include "tools/render/demo_signal.h"
#include "tools/render/interrupt.h"
#include "tools/render/output_file.h"
#include "tools/render/plot_file.h"
#include "tools/render/progress.h"
#include "tools/render/render_error.h"
#include "tools/render/renderer.h"
#include "tools/render/report.h"
#include "tools/render/standard_streams.h"
#include "tools/render/summary.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

namespace brinkwall::render {

namespace {

// One input and everything its render writes: the output, and in a single
// job the demo input and the plot. Committed all or nothing.
struct Unit {
    std::string input;
    std::string output;
    std::string plot;  // empty: none
    bool demo = false; // the input is synthesised, and written too

    // The output first: a clash names what else it is.
    std::vector<JobPath> written() const
    {
        std::vector<JobPath> paths{{output, "output", true}};
        if (demo) {
            paths.push_back({input, "demo input", true});
        }
        if (!plot.empty()) {
            paths.push_back({plot, "plot", true});
        }
        return paths;
    }
};

// Always a WAV file, whatever the output's format.
std::string demoInputPath(const std::string& output)
{
    const auto slash = output.find_last_of('/');
    const auto dot = output.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? output.substr(0, dot) : output) + "-input.wav";
}

// "-" reads the standard input; /dev/stdin opens it (and tells what file it
// is) like any other path.
std::string readablePath(const std::string& input)
{
    return input == "-" ? "/dev/stdin" : input;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// All or nothing: when one commit fails, the files this unit already put in
// place (and that replaced nothing) are taken back out.
void commitAll(const std::vector<std::unique_ptr<OutputFile>>& files)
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
            std::fflush(ownStandardOutput());
            writeAll(fileno(ownStandardOutput()), "the report to the standard output", json);
        } else if (file) {
            writeAll(file->descriptor(), file->path(), json);
            file->commit();
        }
    }

    // Its own name is checked before anything else of the job, and its
    // temporary file made (open) before any render: if it cannot be
    // written, nothing is.
    void check(const std::vector<JobPath>& others, bool force) const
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
    }
    void open(bool force)
    {
        if (toFile()) {
            file = std::make_unique<OutputFile>(path, force);
        }
    }
};

// The report as a crash would leave it: every file finished so far with its
// outcome, the others failed; put in place by the crash handler (see
// interrupt.h), so a plug-in that crashes in a batch still leaves the
// account of what was done. Kept up to date as files finish.
class CrashReport {
  public:
    CrashReport(const Report& report, const std::vector<Unit>& units) : pieces(units.size() + 2)
    {
        if (!report.file && !report.toStandardOutput()) {
            return;
        }
        texts.push_back(reportHead());
        pieces[0].store(texts.back().c_str());
        for (std::size_t k = 0; k < units.size(); ++k) {
            const FileOutcome crashed{units[k].input,
                                      units[k].output,
                                      false,
                                      "not finished: the renderer crashed before this file was done (the "
                                      "plug-in, or the renderer itself)",
                                      {}};
            texts.push_back(reportEntry(crashed, k == 0));
            pieces[k + 1].store(texts.back().c_str());
        }
        texts.push_back(reportTail(units.size()));
        pieces[units.size() + 1].store(texts.back().c_str());
        document.toStandardOutput = report.toStandardOutput();
        document.fd = report.file ? report.file->descriptor()
                                  : fileno(ownStandardOutput()); // descriptor 1 is standard error by now
        if (report.file) {
            document.unnamed = report.file->isUnnamed();
            document.replace = report.file->replaces();
            document.temporary = report.file->temporaryPath().c_str();
            document.final = report.file->path().c_str();
            const auto slash = report.path.find_last_of('/');
            hidden = (slash == std::string::npos ? std::string(".") : report.path.substr(0, slash)) +
                     "/.brinkwall-" + std::to_string(getpid()) + "-report";
            document.hidden = hidden.c_str();
        }
        document.pieces = pieces.data();
        document.count = pieces.size();
        setCrashDocument(&document);
    }
    ~CrashReport() { disarm(); }
    // Before the report is written and committed the usual way: from then
    // on its descriptor is not the crash handler's to write.
    void disarm() { setCrashDocument(nullptr); }
    CrashReport(const CrashReport&) = delete;
    CrashReport& operator=(const CrashReport&) = delete;

    // Called on the main thread as each file's outcome is final.
    void finished(std::size_t k, const FileOutcome& outcome)
    {
        if (document.pieces) {
            texts.push_back(reportEntry(outcome, k == 0));
            pieces[k + 1].store(texts.back().c_str());
        }
    }

  private:
    std::deque<std::string> texts; // never moved once made: the pieces point into them
    std::vector<std::atomic<const char*>> pieces;
    std::string hidden;
    CrashDocument document;
};

// Prints a failure the moment it happens, so a long batch shows it early.
std::mutex errorLock;
void reportFailure(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(errorLock);
    std::fprintf(stderr, "%sbrinkwall-render: %s\n", isatty(STDERR_FILENO) ? "\r" : "", text.c_str());
}

// A warning the moment its file is done; --quiet keeps warnings, as it
// keeps errors.
void reportWarnings(const FileOutcome& file)
{
    if (!file.rendered) {
        return;
    }
    const std::lock_guard<std::mutex> lock(errorLock);
    for (const std::string& warning : file.summary.warnings) {
        std::fprintf(stderr, "%sbrinkwall-render: warning: %s\n", isatty(STDERR_FILENO) ? "\r" : "",
                     warning.c_str());
    }
}

std::string sameFileMessage(const JobPath& written, const JobPath& other)
{
    return std::string(written.what) + " " + written.path + " is the " + other.what + " file" +
           (written.path == other.path ? "" : " " + other.path) + "; choose another name";
}

// Why each unit may not run, "" where it may: a file it writes is also read
// or written by the job under another name (compared as files, each looked
// up once, so thousands of inputs cost no more than thousands of look-ups).
std::vector<std::string> refusals(const std::vector<Unit>& units, const std::string& plugin)
{
    std::vector<std::string> refused(units.size());
    JobPaths read;
    for (const Unit& unit : units) {
        if (!unit.demo) {
            read.add({readablePath(unit.input), "input", false});
        }
    }
    read.add({plugin, "plug-in", false});
    JobPaths written;
    std::vector<std::size_t> ownerOf;
    for (std::size_t k = 0; k < units.size(); ++k) {
        for (const JobPath& path : units[k].written()) {
            if (path.path == "-") {
                continue; // the standard output, no file of the job's
            }
            const JobPaths::Identity id = JobPaths::identify(path.path);
            const int same = read.find(id);
            const int earlier = written.find(id);
            const std::size_t owner = earlier >= 0 ? ownerOf[static_cast<std::size_t>(earlier)] : k;
            if (!refused[k].empty()) {
                // the first reason is the one given
            } else if (owner != k) {
                refused[k] = "output " + path.path + " is also the output of " + units[owner].input +
                             "; rename one of them";
            } else if (same >= 0) {
                refused[k] = sameFileMessage(path, read.at(same));
            } else if (earlier >= 0) {
                refused[k] = sameFileMessage(path, written.at(earlier));
            }
            // Every path takes its place, refused or not, so indices match.
            written.add({path.path, path.what, false}, id);
            ownerOf.push_back(k);
        }
    }
    return refused;
}

// One unit, from its checks to its commit, its progress counted in
// `progress` when given (a batch's). The files it made are handed back in
// `kept` when asked for (a single job may still withdraw them).
FileOutcome renderUnit(const RenderOptions& options, const Unit& unit, FrameCount* progress,
                       std::vector<std::unique_ptr<OutputFile>>* kept)
{
    // The time the user waits for this file: checks, reading, rendering,
    // writing, reading back, measuring and putting it in place.
    const auto started = std::chrono::steady_clock::now();
    FileOutcome outcome;
    outcome.input = unit.input;
    outcome.output = unit.output;
    // Said when memory runs out, so made now: a handler that allocated
    // could throw again, and on a batch's thread that is std::terminate.
    std::string outOfMemory = "cannot render " + unit.input + ": out of memory";
    try {
        const std::vector<JobPath> written = unit.written();
        for (const JobPath& p : written) {
            checkOutputPath(p.path, options.force);
        }
        if (!unit.plot.empty() && !unit.demo && !isRegularFile(readablePath(unit.input))) {
            throw RenderError("--plot reads the input " + unit.input +
                              " a second time; give a file, not a pipe or device");
        }
        // A temporary file for everything written, so a folder that cannot
        // be written fails before the render, and a failed unit commits
        // nothing; committed in this order, the output last.
        std::vector<std::unique_ptr<OutputFile>> files;
        const auto make = [&](const std::string& path) -> OutputFile& {
            files.push_back(std::make_unique<OutputFile>(path, options.force));
            return *files.back();
        };
        OutputFile* demo = unit.demo ? &make(unit.input) : nullptr;
        OutputFile* plot = unit.plot.empty() ? nullptr : &make(unit.plot);
        OutputFile& output = make(unit.output);
        FileToRender file{unit.input, unit.output, readablePath(unit.input), progress};
        if (demo) {
            writeDemoInput(*demo);
            file.readPath = demo->temporaryPath();
        }
        outcome.summary = renderFile(options, file, output);
        if (plot) {
            writePlot(outcome.summary, unit.input, unit.output, file.readPath, output.temporaryPath(),
                      options.align ? 0 : 1, *plot);
        }
        commitAll(files);
        outcome.summary.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        outcome.rendered = true;
        if (kept) {
            *kept = std::move(files);
        }
    } catch (const std::bad_alloc&) {
        outcome.error = std::move(outOfMemory);
    } catch (const std::exception& e) {
        try {
            outcome.error = e.what();
        } catch (const std::bad_alloc&) {
            outcome.error = std::move(outOfMemory);
        }
    }
    return outcome;
}

} // namespace

std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& format)
{
    std::string name = std::filesystem::path(input).filename().string();
    if (!format.empty()) {
        const auto dot = name.find_last_of('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + format;
    }
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

int runJob(const JobRequest& request)
{
    const RenderOptions& options = request.options;
    const bool batch = !request.outDir.empty();
    // Before any plug-in is loaded: what plug-ins print goes to standard error.
    std::FILE* const standardOutput = ownStandardOutput();
    // One load and initialisation of the plug-in's library for every file,
    // whatever the jobs, finished after the last.
    const auto plugin = host::keepPluginLoaded(options.plugin);
    std::vector<Unit> units;
    if (request.demo) {
        units.push_back({demoInputPath(request.outputs[0]), request.outputs[0], options.plot, true});
    } else {
        for (std::size_t k = 0; k < request.inputs.size(); ++k) {
            units.push_back({request.inputs[k], request.outputs[k], options.plot, false});
        }
    }

    // Every path the job reads or writes, for the report's own check.
    std::vector<JobPath> paths;
    for (const Unit& unit : units) {
        if (!unit.demo) {
            paths.push_back({readablePath(unit.input), "input", false});
        }
    }
    paths.push_back({options.plugin, "plug-in", false});
    for (const Unit& unit : units) {
        for (const JobPath& p : unit.written()) {
            paths.push_back(p);
        }
    }
    Report report{request.reportPath, nullptr};
    report.check(paths, options.force);
    // The output folder before the report's file: the report may be in it.
    std::error_code error;
    bool folderReady = true;
    if (batch) {
        std::filesystem::create_directories(request.outDir, error);
        folderReady = !error && std::filesystem::is_directory(request.outDir);
    }
    report.open(options.force);

    std::vector<std::string> refused;
    if (!folderReady) {
        const std::string why = "cannot use " + request.outDir + " as the output folder: " +
                                (error ? error.message() : std::string("it is not a folder"));
        reportFailure(why);
        refused.assign(units.size(), why);
    } else {
        refused = refusals(units, options.plugin);
    }

    std::vector<FileOutcome> outcomes(units.size());
    CrashReport crashReport(report, units);
    std::vector<std::unique_ptr<OutputFile>> committed; // a single job's, while the report may fail
    const auto refusedOutcome = [&](std::size_t k, const std::string& why) {
        outcomes[k] = {units[k].input, units[k].output, false, why, {}};
    };
    if (!batch) {
        // One file on this thread, as the user's only job.
        if (refused[0].empty()) {
            // The spare cores measure while this one renders.
            RenderOptions alone = options;
            alone.meterThreads = true;
            outcomes[0] = renderUnit(alone, units[0], nullptr, &committed);
        } else {
            refusedOutcome(0, refused[0]);
        }
        if (!outcomes[0].rendered) {
            reportFailure(outcomes[0].error);
        }
        reportWarnings(outcomes[0]);
        crashReport.finished(0, outcomes[0]);
    } else {
        setInterruptMessage("brinkwall-render: interrupted; the files not finished were removed\n");
        RenderOptions each = options;
        each.quiet = true; // the batch has one progress line of its own
        // One file per thread; the meters take threads of their own only
        // when the files leave the cores free.
        each.meterThreads = request.jobs == 1;
        // Each file's share of the whole is its size, known before it opens.
        std::vector<FrameCount> counts(units.size());
        std::vector<double> weights;
        for (const Unit& unit : units) {
            struct stat info {};
            const bool sized =
                stat(unit.input.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
            weights.push_back(sized ? static_cast<double>(info.st_size) : 1.0);
        }
        BatchProgress progress(std::move(weights), counts, options.quiet);
        runJobs(
            units.size(), request.jobs,
            [&](std::size_t k) {
                if (refused[k].empty()) {
                    outcomes[k] = renderUnit(each, units[k], &counts[k], nullptr);
                } else {
                    refusedOutcome(k, refused[k]);
                }
            },
            [&](std::size_t k) {
                if (!outcomes[k].rendered) {
                    reportFailure(outcomes[k].error);
                }
                reportWarnings(outcomes[k]);
                crashReport.finished(k, outcomes[k]);
                progress.fileDone(k, outcomes[k].rendered);
            },
            [&](std::size_t k, const std::string& why) {
                refusedOutcome(k, "cannot start a thread to render it: " + why);
            });
    }

    // The report last, once the outcome is final; a report that cannot be
    // written fails the job, and then a single job takes its files back.
    int status = 0;
    crashReport.disarm();
    try {
        report.write(outcomes);
        for (const FileOutcome& f : outcomes) {
            status = f.rendered ? status : 1;
        }
    } catch (const RenderError& e) {
        if (report.toFile()) {
            for (auto f = committed.rbegin(); f != committed.rend(); ++f) {
                (*f)->withdraw();
            }
        }
        reportFailure(e.what());
        status = 1;
    }
    const bool audioToStandardOutput = !batch && units[0].output == "-";
    std::FILE* text = report.toStandardOutput() || audioToStandardOutput ? stderr : standardOutput;
    if (!options.quiet && batch) {
        printTable(text, outcomes);
    } else if (!options.quiet && status == 0) {
        printSummary(text, outcomes[0], request.demo ? units[0].input : "", options.plot);
    }
    std::fflush(text);
    return status;
}

int jobsForDescriptors(int wanted)
{
    // A job holds up to about eight descriptors (input, its copy for
    // libsndfile, the temporary output, its read-back, a loaded library, a
    // folder being synced, a fallback copy), and the program needs a few of
    // its own.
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

} // namespace brinkwall::render
