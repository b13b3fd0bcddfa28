// brinkwall-render: clips audio files through a stereo effect plug-in (by
// default Brinkwall's VST 2.4 library), hosted as a DAW hosts it. This file
// is the command line; the job does the rest.

#include "host/plugin_library.h"
#include "product/identity.h"
#include "tools/render/batch.h"
#include "tools/render/interrupt.h"
#include "tools/render/job.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"
#include "tools/render/standard_streams.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace brinkwall::render;

namespace {

// Returned when setting up or running the job ends in an exception; a job that returns normally
// supplies its own exit status through runJob.
constexpr int exitFailure = 1;
// Kept apart from exitFailure so that a script can tell a wrong command line from a render that
// went wrong.
constexpr int exitUsage = 2;

} // namespace

// Goes from parsing to checking the combination of options to filling one JobRequest for runJob.
// Usage errors return before the interrupt handlers are installed and before the plug-in's default
// path is looked up.
int main(int argc, char** argv)
{
    // Comes before anything opens a file: POSIX hands out the lowest free descriptor, so if 2 were
    // closed at the start, an output could receive it and error messages would land in the audio.
    openMissingStandardDescriptors();
    // A reader that leaves early costs no render (a write to it fails with
    // EPIPE instead), and a file-size limit fails the one file that meets it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    RenderOptions options;
    std::vector<std::string> files;
    std::string demo, outDir, reportPath;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; that becomes one job, since 0
    // would be refused below as a bad --jobs.
    int jobs = cores > 0 ? static_cast<int>(cores) : 1;
    CLI::App app{"Clips an audio file through the Brinkwall plug-in, or another stereo VST 2.4, CLAP or VST "
                 "3 effect, and measures loudness and true peak before and after.\n"
                 "Mono files feed both inputs and keep the left output.\n"
                 "  brinkwall-render [options] INPUT OUTPUT\n"
                 "  brinkwall-render [options] INPUT... --out-dir DIR\n"
                 "  brinkwall-render [options] --demo OUT.wav",
                 "brinkwall-render"};
    app.set_version_flag("--version", "brinkwall-render " BRINKWALL_VERSION_TEXT);
    // One list serves both forms of the command; whether the last name is an output is known only
    // after parsing, so the count is checked below.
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
                   "also write the figures as JSON (schema: brinkwall-render-report-3); '-' for standard "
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
        // exit() prints the help, the version or the error. The first two give 0; every other
        // CLI11 code becomes 2.
        return app.exit(e) == 0 ? 0 : exitUsage;
    }
    const bool demoMode = !demo.empty();
    const bool batchMode = !outDir.empty();
    // Stays null while the command line is acceptable. The first test that matches sets the only
    // message shown, so --demo with both an input and --out-dir is reported as a --demo conflict.
    const char* usage = nullptr;
    if (demoMode && (!files.empty() || batchMode)) {
        usage = "--demo takes no INPUT, OUTPUT or --out-dir";
    } else if (batchMode && files.empty()) {
        usage = "give one or more INPUT files with --out-dir";
    } else if (!demoMode && !batchMode && files.size() != 2) {
        // Three names suggest a forgotten --out-dir; none or one suggests a missing name or
        // --demo.
        usage = files.size() > 2 ? "give INPUT and OUTPUT, or several inputs with --out-dir DIR"
                                 : "give INPUT and OUTPUT, or --demo OUT.wav";
    } else if (jobs < 1) {
        usage = "--jobs must be 1 or more";
    } else if (batchMode && !options.plot.empty()) {
        usage = "--plot draws one file; it cannot be used with --out-dir";
    } else if (options.block < 1 || options.block > maximumBlock) {
        // The text spells out the upper limit, so it has to be changed together with maximumBlock.
        usage = "--block must be 1 to 1048576 frames";
    }
    // Declared outside the try block because usage points into it until the message is printed;
    // e.what() would not outlive the handler.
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
    // Too many jobs are lowered to the limit rather than refused, unlike a count below 1.
    jobs = jobs > maximumJobs ? maximumJobs : jobs;

    // Must precede runJob, whose output files register their temporaries for the handler to
    // remove.
    installInterruptHandlers();
    try {
        if (options.plugin.empty()) {
            options.plugin = brinkwall::host::defaultPluginPath();
        }
        JobRequest request;
        // Copies the options, so the default plug-in path has to be filled in before this.
        request.options = options;
        request.reportPath = reportPath;
        request.demo = demoMode;
        request.outDir = outDir;
        if (demoMode) {
            request.outputs = {demo};
        } else if (batchMode) {
            request.inputs = files;
            for (const std::string& input : files) {
                // One output is added per input in the same order, so equal indexes in the two
                // lists belong together.
                request.outputs.push_back(batchOutputPath(outDir, input, options.format));
            }
            // Set only here, so --jobs has no effect on a single render or a demo.
            request.jobs = jobsForDescriptors(jobs);
        } else {
            // Both indexes exist because any other count was refused above for this mode.
            request.inputs = {files[0]};
            request.outputs = {files[1]};
        }
        return runJob(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return exitFailure;
    }
}
