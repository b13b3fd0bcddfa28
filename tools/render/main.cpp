// brinkwall-render: clips audio files through a stereo effect plug-in (by
// default Brinkwall's VST 2.4 library), hosted as a DAW hosts it. This file
// is the command line; the job does the rest.

#include "formats/formats.h"
#include "host/plugin_library.h"
#include "identity/identity.h"
#include "tools/render/batch.h"
#include "tools/render/interrupt.h"
#include "tools/render/job.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"
#include "tools/render/standard_streams.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace brinkwall::render;

namespace {

// The status when something throws after the command line has been accepted; otherwise the job's
// own return value is the exit status.
constexpr int exitFailure = 1;
// The status for any mistake in the command line, whether CLI11 finds it while parsing or the
// checks in main do, so a script can tell it from a failed render.
constexpr int exitUsage = 2;

// The three forms match the three modes main tells apart: a pair of names, --out-dir and --demo. A
// change to the modes needs a change here, as CLI11 generates none of this text.
const char* const usageLines = "Usage:\n"
                               "  brinkwall-render [options] INPUT OUTPUT\n"
                               "  brinkwall-render [options] INPUT... --out-dir DIR\n"
                               "  brinkwall-render [options] --demo OUT.wav\n";

// The help's one usage, ours, in place of the one CLI11 would add.
class Help : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App*, std::string) const override { return usageLines; }
};

// Our VST 2.4 library beside the program in a build; in an installed tree
// the program is in PREFIX/bin and the library in PREFIX/lib/vst.
std::string defaultPlugin()
{
    // The parts are joined without a separator here and below, which counts on
    // executableDirectory() ending in one.
    const std::string file = brinkwall::formats::row(brinkwall::formats::Format::vst2).location;
    const std::string beside = brinkwall::host::executableDirectory() + file;
#if defined(_WIN32)
    return beside;
#else
    const std::string installed = brinkwall::host::executableDirectory() + "../lib/vst/" + file;
    // The installed copy is chosen only when the one beside the program is missing and the
    // installed one exists. With both present, or neither, the path beside the program is
    // returned, so the result may name a file that does not exist.
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
#endif
}

} // namespace

// Parses the options, reduces the command line to one of three modes, and checks everything that
// can be judged from names and numbers before the plug-in is looked for or the job starts. The
// checks share one pointer, `usage`: null means no complaint so far, and the first complaint found
// is the one printed. What passes is packed into a JobRequest for runJob.
int main(int argc, char** argv)
{
    // This comes before anything can open a file: open() hands out the lowest free descriptor, so
    // with standard output closed, a file opened later could become descriptor 1 and receive
    // printed text.
    openMissingStandardDescriptors();
    // A reader that leaves early costs no render (a write to it fails with
    // EPIPE instead), and a file-size limit fails the one file that meets it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // CLI11 keeps references to these variables and writes to them during parse(), so they must
    // outlive `app`'s use of them. What they hold beforehand is the default for an option not
    // given.
    RenderOptions options;
    std::vector<std::string> files;
    std::string demo, outDir, reportPath;
    // hardware_concurrency() may return 0 when the count is unknown; one job is the fallback.
    const unsigned cores = std::thread::hardware_concurrency();
    int jobs = cores > 0 ? static_cast<int>(cores) : 1;
    CLI::App app{"Clips an audio file through the Brinkwall plug-in, or another stereo VST 2.4, CLAP or VST "
                 "3 effect, and measures loudness and true peak before and after.\n"
                 "Mono files feed both inputs and keep the left output. The output's name says its "
                 "format (.wav, .flac, .ogg, .mp3, ...); '-' reads standard input or writes standard "
                 "output (with --format).",
                 "brinkwall-render"};
    app.formatter(std::make_shared<Help>());
    // Gives parse errors the same one-line shape as the usage errors printed further down.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("brinkwall-render: ") + e.what() + " (see --help)\n";
    });
    app.set_version_flag("--version", "brinkwall-render " BRINKWALL_VERSION_TEXT);
    // A name without dashes makes this the positional argument. It takes any number of names here;
    // how many are right depends on the mode and is checked after parsing.
    app.add_option("files", files,
                   "INPUT OUTPUT: the audio file to clip (WAV, AIFF, FLAC, Ogg, MP3, ...) and the file to "
                   "write, in the format its extension names, refused if it exists unless --force; with "
                   "--out-dir, every name is an input");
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
                   "the effect: a VST 2.4 or LADSPA library, a .clap file, a .vst3 bundle, or an .lv2 "
                   "bundle or LV2 plug-in URI "
                   "(default: Brinkwall64 beside this program, or in ../lib/vst from it)")
        ->option_text("PATH");
    app.add_flag("--double", options.useDouble, "process 64-bit samples (processDoubleReplacing)");
    app.add_option("--block", options.block, "frames per processing block (default 512)")->option_text("N");
    app.add_flag("--align", options.align,
                 "remove the plug-in's latency (Brinkwall's one frame, or what another plug-in reports) so "
                 "output lines up with input");
    app.add_option("--format", options.format,
                   "output format: wav, aiff, flac, ogg (Vorbis), opus, mp3, caf, w64, rf64, au (default: "
                   "the output's extension, which must agree; with --out-dir, also the outputs' extension)")
        ->option_text("NAME");
    app.add_option("--subtype", options.subtype,
                   "output samples: pcm16, pcm24, pcm32, float, double (default: the input's where they "
                   "are lossless and fit, else float, or 24-bit for FLAC)")
        ->option_text("NAME");
    app.add_option("--quality", options.quality,
                   "encoder quality of an Ogg Vorbis, Opus or MP3 output, 0 (smallest) to 10 (best): "
                   "Vorbis as oggenc -q, MP3 variable bitrate as lame -V 10-Q, Opus about 50 kbit/s a "
                   "step (default 8 for Vorbis and MP3, 3 for Opus: about 160 kbit/s)")
        ->option_text("Q");
    // Kept as text so that a wrong word can be refused below; options.dither holds just the yes or
    // no that results.
    std::string dither;
    app.add_option("--dither", dither,
                   "tpdf or none: triangular dither where an integer output shortens the samples "
                   "(default tpdf; float and lossy outputs are never dithered)")
        ->option_text("KIND");
    app.add_option("--plot", options.plot,
                   "also draw the whole file's envelope and a close view of the loudest input peak")
        ->option_text("FILE.svg");
    app.add_flag("--force", options.force, "replace existing output files");
    app.add_flag(
        "--quiet", options.quiet,
        "print nothing but errors and warnings: no progress, summary or table (--report is unchanged)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing, with code 0. exit() prints the
        // fitting text and returns the code; every other code becomes 2.
        return app.exit(e) == 0 ? 0 : exitUsage;
    }
    // The mode follows from which strings are filled, so an empty value counts as the option not
    // being given.
    const bool demoMode = !demo.empty();
    const bool batchMode = !outDir.empty();
    // Points to the first complaint. The chain stops at its first match, so its order decides
    // which message is shown when several apply.
    const char* usage = nullptr;
    if (demoMode && (!files.empty() || batchMode)) {
        usage = "--demo takes no INPUT, OUTPUT or --out-dir";
    } else if (demo == "-") {
        usage = "--demo writes its input beside OUT as OUT-input.wav; give OUT a file name, not '-'";
    } else if (batchMode && files.empty()) {
        usage = "give one or more INPUT files with --out-dir";
    } else if (!demoMode && !batchMode && files.size() != 2) {
        // Three or more names suggest a forgotten --out-dir; none or one suggests a missing
        // OUTPUT.
        usage = files.size() > 2 ? "give INPUT and OUTPUT, or several inputs with --out-dir DIR"
                                 : "give INPUT and OUTPUT, or --demo OUT.wav";
    } else if (jobs < 1) {
        usage = "--jobs must be 1 or more";
    } else if (batchMode && !options.plot.empty()) {
        usage = "--plot draws one file; it cannot be used with --out-dir";
    } else if (options.block < 1 || options.block > maximumBlock) {
        // The limit is spelled out in the text, so a change to maximumBlock needs one here too.
        usage = "--block must be 1 to 1048576 frames";
    } else if (batchMode && std::find(files.begin(), files.end(), "-") != files.end()) {
        usage = "'-' (the standard input) renders alone, into OUTPUT, not with --out-dir";
    }
    // Every output's kind is known from its name or --format before any
    // file is touched.
    std::vector<std::string> outputs;
    // This runs even when a complaint is already set, hence the size test before files[1] is read.
    if (demoMode) {
        outputs = {demo};
    } else if (batchMode) {
        for (const std::string& input : files) {
            // Kept in the order of `files`, and handed to the job as is, so output i belongs to
            // input i and the names checked here are the names written.
            outputs.push_back(batchOutputPath(outDir, input, options.format));
        }
    } else if (files.size() == 2) {
        outputs = {files[1]};
    }
    // Owns the text of a caught error. `usage` points into it, and the exception is gone once its
    // handler ends, so this has to live outside the try block.
    std::string badName;
    if (!usage) {
        try {
            if (!options.subtype.empty()) {
                // Called for its check alone, as is outputKindNamed below: the result is dropped,
                // and a RenderError becomes the usage message.
                subtypeCode(options.subtype);
            }
            if (!options.format.empty()) {
                outputKindNamed(options.format);
            }
            // Becomes true if at least one output is lossy, so a batch writing one FLAC and one
            // Ogg file still accepts --quality.
            bool lossy = false;
            for (const std::string& output : outputs) {
                // '-' has no extension from which a format could be read.
                if (output == "-" && options.format.empty()) {
                    throw RenderError("give --format for an output to standard output");
                }
                const OutputKind& kind = outputKindFor(output, options.format);
                checkSubtypeFits(kind, options.subtype);
                lossy = lossy || kind.lossy;
            }
            // count() tells whether the user gave the option, which the value of options.quality
            // alone does not show.
            if (app.count("--quality") > 0 && !lossy) {
                throw RenderError("--quality sets a lossy encoder (ogg, opus, mp3); this output is lossless");
            }
        } catch (const RenderError& e) {
            badName = e.what();
            usage = badName.c_str();
        }
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!usage && app.count("--quality") > 0 && !(options.quality >= 0.0 && options.quality <= 10.0)) {
        usage = "--quality must be 0 to 10";
    } else if (!usage && !dither.empty() && dither != "tpdf" && dither != "none") {
        usage = "--dither is tpdf or none";
    } else if (!usage && !demoMode && !batchMode && files[1] == "-" && reportPath == "-") {
        // files[1] exists here: with no complaint and neither --demo nor --out-dir, the checks
        // above have left exactly two names.
        usage = "the output and --report cannot both be the standard output";
    } else if (!usage && !demoMode && !batchMode && files[1] == "-" && isatty(STDOUT_FILENO)) {
        usage = "the standard output is a terminal; send it to a file or a pipe";
    }
    // An option not given leaves the string empty, which counts as tpdf: "" and "tpdf" give true,
    // "none" gives false.
    options.dither = dither != "none";
    if (usage) {
        std::fprintf(stderr, "brinkwall-render: %s (see --help)\n", usage);
        return exitUsage;
    }
    // Too many jobs are quietly lowered to the limit, while fewer than one was refused above.
    jobs = jobs > maximumJobs ? maximumJobs : jobs;

    installInterruptHandlers();
    try {
        // Looked up this late so that the file system is searched only for an accepted command
        // line without --plugin.
        if (options.plugin.empty()) {
            options.plugin = defaultPlugin();
        }
        JobRequest request;
        // Taken after dither and the plug-in path are settled, so the request carries their final
        // values.
        request.options = options;
        request.reportPath = reportPath;
        request.demo = demoMode;
        request.outDir = outDir;
        if (demoMode) {
            // No inputs are set in this mode: the demo's input is synthesised.
            request.outputs = {demo};
        } else if (batchMode) {
            request.inputs = files;
            request.outputs = outputs;
            // Set for a batch alone, so --jobs has no effect on the other two modes. The count
            // passed in is already between 1 and maximumJobs.
            request.jobs = jobsForDescriptors(jobs);
        } else {
            request.inputs = {files[0]};
            request.outputs = {files[1]};
        }
        return runJob(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brinkwall-render: %s\n", e.what());
        return exitFailure;
    }
}
