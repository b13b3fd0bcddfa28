// brinkwall-render in the world users run it in: closed standard streams,
// readers that leave early, process, file-size and descriptor limits, file
// systems without no-replace rename or hard links, folders that ignore
// case, names too long, non-finite samples. Nothing may corrupt a file, and
// no failure may be reported as a success.
#include "support/render_fixture.h"
#include "tools/render/declared_length.h"
#include "tools/render/render_error.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brinkwall {
namespace {

using test::Audio;
using test::material;

// One run of the renderer with its standard descriptors, limits and
// environment set up exactly, without a shell in between.
struct Launch {
    std::vector<std::string> arguments;
    // For each of 0, 1, 2: a path to open, "-" to leave it closed, or "|" for
    // a pipe whose reader has already gone.
    std::string streams[3] = {"/dev/null", "", ""};
    std::vector<std::pair<int, rlim_t>> limits;
    std::vector<std::string> environment;
    std::string folder;
};

class RenderWorld : public test::RenderTest {
  protected:
    // Exit code, or 128 + the signal that ended it.
    int launch(Launch l)
    {
        if (l.streams[1].empty()) {
            l.streams[1] = path("stdout.txt");
        }
        if (l.streams[2].empty()) {
            l.streams[2] = path("stderr.txt");
        }
        std::vector<std::string> words = {BRINKWALL_RENDER};
        words.insert(words.end(), l.arguments.begin(), l.arguments.end());
        const pid_t pid = fork();
        if (pid == 0) {
            int fds[3];
            for (int k = 0; k < 3; ++k) {
                fds[k] = -1;
                if (l.streams[k] == "|") {
                    int ends[2];
                    if (pipe(ends) != 0) {
                        _exit(120);
                    }
                    close(ends[0]);
                    fds[k] = ends[1];
                } else if (l.streams[k] != "-") {
                    fds[k] =
                        open(l.streams[k].c_str(), k == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
                }
            }
            // Out of the way of 0-2 first, then into place.
            for (int& fd : fds) {
                if (fd >= 0) {
                    fd = fcntl(fd, F_DUPFD, 10);
                }
            }
            for (int k = 0; k < 3; ++k) {
                close(k);
                if (fds[k] >= 0) {
                    dup2(fds[k], k);
                    close(fds[k]);
                }
            }
            for (const auto& limit : l.limits) {
                const struct rlimit value {
                    limit.second, limit.second
                };
                setrlimit(limit.first, &value);
            }
            for (const std::string& variable : l.environment) {
                putenv(const_cast<char*>(variable.c_str()));
            }
            if (!l.folder.empty() && chdir(l.folder.c_str()) != 0) {
                _exit(121);
            }
            std::vector<char*> argv;
            for (std::string& w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string errors() const { return bytesOf("stderr.txt"); }

    bool hiddenTemporaryLeft(const std::string& subfolder = "") const
    {
        for (const std::string& name : listing(subfolder)) {
            if (name.rfind(".brinkwall-", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The render of `input` as the renderer makes it with nothing unusual.
    std::string reference(const std::string& input, const std::string& output)
    {
        EXPECT_EQ(run(path(input) + " " + path(output)), 0) << lastError;
        return bytesOf(output);
    }

    static std::vector<std::string> words(std::initializer_list<std::string> list) { return list; }
};

std::string faultLibrary()
{
    return std::string("LD_PRELOAD=") + FAULT_INJECTION;
}

// Sanitizer runtimes want to come first; the fault library is loaded ahead.
const char* const sanitizerOrder = "ASAN_OPTIONS=verify_asan_link_order=0";

TEST_F(RenderWorld, ClosedStandardDescriptorsNeverTakeAFileOfTheJob)
{
    writeAudio("in.wav", material(2, 6000, 61), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string expected = reference("in.wav", "expected.flac");
    // Every one of 0, 1 and 2 closed: the report goes nowhere, and the FLAC
    // output (opened first) holds only audio.
    Launch closed;
    closed.streams[0] = closed.streams[1] = closed.streams[2] = "-";
    closed.arguments = words({"--report", "-", path("in.wav"), path("out.flac")});
    EXPECT_EQ(launch(closed), 0);
    EXPECT_EQ(bytesOf("out.flac"), expected);

    // Only standard error closed, and a batch whose failure is told there.
    put("junk.wav", "not audio at all");
    Launch batch;
    batch.streams[2] = "-";
    batch.arguments = words({path("in.wav"), path("junk.wav"), "--out-dir", path("o")});
    EXPECT_EQ(launch(batch), 1);
    EXPECT_EQ(bytesOf("o/in.wav").size(), bytesOf("in.wav").size());
    EXPECT_EQ(readAudio(path("o/in.wav")).frames(), 6000u);
    EXPECT_EQ(listing("o"), std::vector<std::string>{"in.wav"});
    EXPECT_EQ(bytesOf("junk.wav"), "not audio at all");
}

TEST_F(RenderWorld, AReaderThatLeavesEarlyCostsNoRender)
{
    writeAudio("in.wav", material(2, 6000, 62), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string expected = reference("in.wav", "expected.wav");
    struct Case {
        const char* what;
        int stream; // the one whose reader left
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        // The report could not be delivered whole: that alone fails the job.
        {"report on standard output", 1, {"--report", "-", path("in.wav"), path("out.wav")}, 1},
        {"summary on standard output", 1, {path("in.wav"), path("out.wav")}, 0},
        {"summary on standard error", 2, {"--report", "-", path("in.wav"), path("out.wav")}, 0},
        {"batch table on standard output", 1, {path("in.wav"), "--out-dir", path("o")}, 0},
    };
    for (const Case& c : cases) {
        Launch l;
        l.streams[c.stream] = "|";
        l.arguments = c.arguments;
        EXPECT_EQ(launch(l), c.exitCode) << c.what << ": " << errors();
        const std::string written = exists("out.wav") ? "out.wav" : "o/in.wav";
        EXPECT_EQ(bytesOf(written), expected) << c.what;
        EXPECT_FALSE(hiddenTemporaryLeft()) << c.what;
        EXPECT_FALSE(hiddenTemporaryLeft("o")) << c.what;
        std::remove(path(written).c_str());
    }
}

TEST_F(RenderWorld, AFileSizeLimitFailsThatFileCleanly)
{
    writeAudio("in.wav", material(2, 100000, 63), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("small.wav", material(2, 1000, 64), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Launch l;
    l.limits = {{RLIMIT_FSIZE, 256 * 1024}};
    l.arguments = words({"--quiet", path("in.wav"), path("out.wav")});
    EXPECT_EQ(launch(l), 1);
    EXPECT_NE(errors().find("cannot write " + path("out.wav") + ": File too large"), std::string::npos)
        << errors();
    EXPECT_FALSE(exists("out.wav"));
    EXPECT_FALSE(hiddenTemporaryLeft());
    // In a batch, only the file that meets the limit fails.
    l.arguments = words({"--quiet", path("in.wav"), path("small.wav"), "--out-dir", path("o")});
    EXPECT_EQ(launch(l), 1);
    EXPECT_EQ(listing("o"), std::vector<std::string>{"small.wav"});
}

TEST_F(RenderWorld, MemoryRunningOutFailsTheFileAndSaysSo)
{
    writeAudio("in.wav", material(2, 20000, 65), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("in2.wav", material(2, 20000, 66), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The render's buffers cannot be had, nor anything a thread asks for
    // while it handles that: saying why must take no memory.
    Launch l;
    l.environment = {std::string("LD_PRELOAD=") + ALLOCATION_FAULT, sanitizerOrder,
                     "BRINKWALL_FAULT_NEW_OVER=65537"};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {{"--quiet", path("in.wav"), path("out.wav")}, {"in.wav"}},
        {{"--quiet", "-j", "2", path("in.wav"), path("in2.wav"), "--out-dir", path("o")},
         {"in.wav", "in2.wav"}},
    };
    for (const Case& c : cases) {
        l.arguments = c.arguments;
        EXPECT_EQ(launch(l), 1) << errors();
        for (const std::string& input : c.failed) {
            EXPECT_NE(errors().find("cannot render " + path(input) + ": out of memory"), std::string::npos)
                << errors();
        }
        EXPECT_FALSE(exists("out.wav"));
        EXPECT_TRUE(listing("o").empty());
        EXPECT_FALSE(hiddenTemporaryLeft());
    }
}

TEST_F(RenderWorld, ABatchGoesOnWithTheThreadsItCanStart)
{
    std::vector<std::string> inputs;
    for (int k = 0; k < 4; ++k) {
        const std::string name = "in" + std::to_string(k) + ".wav";
        writeAudio(name, material(2, 3000, static_cast<std::uint64_t>(70 + k)),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        inputs.push_back(path(name));
    }
    std::vector<std::string> arguments = {"--quiet", "-j", "1", "--out-dir", path("alone")};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    Launch alone;
    alone.arguments = arguments;
    ASSERT_EQ(launch(alone), 0) << errors();

    // One thread allowed where four are asked for: all rendered, each as alone.
    Launch one;
    one.environment = {faultLibrary(), sanitizerOrder, "BRINKWALL_FAULT_THREADS=1"};
    one.arguments = {"--quiet", "-j", "4", "--out-dir", path("one")};
    one.arguments.insert(one.arguments.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(launch(one), 0) << errors();
    for (int k = 0; k < 4; ++k) {
        const std::string name = "/in" + std::to_string(k) + ".wav";
        EXPECT_EQ(bytesOf("one" + name), bytesOf("alone" + name)) << name;
    }

    // None allowed: every file fails with the reason, the report says so,
    // and nothing is left behind.
    Launch none = one;
    none.environment[2] = "BRINKWALL_FAULT_THREADS=0";
    none.arguments = {"-j", "4", "--report", path("report.json"), "--out-dir", path("none")};
    none.arguments.insert(none.arguments.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(launch(none), 1);
    const std::string report = bytesOf("report.json");
    std::size_t failed = 0;
    for (std::size_t at = 0; (at = report.find("\"outcome\": \"failed\"", at)) != std::string::npos; ++at) {
        ++failed;
    }
    EXPECT_EQ(failed, 4u) << report;
    EXPECT_NE(report.find("cannot start a thread to render it: Resource temporarily unavailable"),
              std::string::npos)
        << report;
    EXPECT_NE(bytesOf("stdout.txt").find("4 files: 0 rendered, 4 failed"), std::string::npos);
    EXPECT_TRUE(listing("none").empty());
}

TEST_F(RenderWorld, ManyJobsFitALowDescriptorLimit)
{
    writeAudio("in.wav", material(2, 2000, 65), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Launch l;
    l.arguments = {"--quiet", "-j", "64", "--out-dir", path("o")};
    for (int k = 0; k < 48; ++k) {
        const std::string name = "in" + std::to_string(k) + ".wav";
        ASSERT_EQ(link(path("in.wav").c_str(), path(name).c_str()), 0);
        l.arguments.push_back(path(name));
    }
    l.limits = {{RLIMIT_NOFILE, 64}};
    EXPECT_EQ(launch(l), 0) << errors();
    EXPECT_EQ(listing("o").size(), 48u);
}

// A file system with neither no-replace rename nor hard links: the output is
// still put in place without ever replacing a file, whole or not at all,
// from an unnamed temporary file and from a named one.
TEST_F(RenderWorld, NoReplaceHoldsWithoutRenameFlagsOrHardLinks)
{
    writeAudio("in.wav", material(2, 30000, 66), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string expected = reference("in.wav", "expected.wav");
    const std::string bytes = bytesOf("in.wav");
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
    for (const char* temporaries : {"BRINKWALL_FAULT_NONE=1", "BRINKWALL_FAULT_NO_TMPFILE=1"}) {
        SCOPED_TRACE(temporaries);
        std::remove(path("out.wav").c_str());
        std::remove(path("out.svg").c_str());
        std::remove(path("late.wav").c_str());
        Launch l;
        l.environment = {faultLibrary(), sanitizerOrder, "BRINKWALL_FAULT_NO_LINKS=1", temporaries};
        l.arguments = words({"--quiet", path("in.wav"), path("out.wav"), "--plot", path("out.svg")});
        EXPECT_EQ(launch(l), 0) << errors();
        EXPECT_EQ(bytesOf("out.wav"), expected);
        EXPECT_EQ(bytesOf("out.svg").rfind("<svg", 0), 0u);
        EXPECT_FALSE(hiddenTemporaryLeft());
        // And --force replaces a file there all the same.
        l.arguments = words({"--quiet", "--force", path("in.wav"), path("out.wav")});
        put("out.wav", "old");
        EXPECT_EQ(launch(l), 0) << errors();
        EXPECT_EQ(bytesOf("out.wav"), expected);
        EXPECT_FALSE(hiddenTemporaryLeft());

        // A name that appears during the render is kept: a FIFO holds the
        // read while the user saves a file there.
        l.arguments = words({"--quiet", "--report", path("report.json"), path("in.fifo"), path("late.wav")});
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(launch(l));
        }
        const int fifo = open(path("in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, bytes.data(), 4096), 4096);
        put("late.wav", "saved by the user");
        ASSERT_EQ(write(fifo, bytes.data() + 4096, bytes.size() - 4096),
                  static_cast<ssize_t>(bytes.size() - 4096));
        close(fifo);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(bytesOf("late.wav"), "saved by the user");
        EXPECT_NE(errors().find("appeared during the render and was kept"), std::string::npos) << errors();
        // The report, written last, tells what happened.
        const std::string report = bytesOf("report.json");
        std::remove(path("report.json").c_str());
        EXPECT_NE(report.find("\"outcome\": \"failed\""), std::string::npos) << report;
        EXPECT_NE(report.find("appeared during the render"), std::string::npos) << report;
        EXPECT_FALSE(hiddenTemporaryLeft());
    }
}

TEST_F(RenderWorld, AReadBackThatCannotOpenSaysWhy)
{
    writeAudio("in.wav", material(2, 3000, 67), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* temporaries : {"BRINKWALL_FAULT_NONE=1", "BRINKWALL_FAULT_NO_TMPFILE=1"}) {
        Launch l;
        l.environment = {faultLibrary(), sanitizerOrder, "BRINKWALL_FAULT_READ_BACK=1", temporaries};
        l.arguments = words({"--quiet", path("in.wav"), path("out.wav")});
        EXPECT_EQ(launch(l), 1) << temporaries;
        EXPECT_NE(errors().find("cannot read " + path("out.wav") + " back to check it: Too many open files"),
                  std::string::npos)
            << errors();
        EXPECT_EQ(errors().find("disk full"), std::string::npos) << errors();
        EXPECT_FALSE(exists("out.wav"));
        EXPECT_FALSE(hiddenTemporaryLeft());
    }
}

TEST_F(RenderWorld, OutputsOfOneJobAreComparedAsFiles)
{
    // Two names for one file in the output folder, as a folder that ignores
    // case gives Take.wav and take.wav: with --force the second would
    // replace the first's render.
    ASSERT_EQ(mkdir(path("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("y").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("o").c_str(), 0755), 0);
    writeAudio("x/Take.wav", material(2, 2000, 68), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("y/take.wav", material(2, 2000, 69), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    put("o/Take.wav", "old");
    ASSERT_EQ(link(path("o/Take.wav").c_str(), path("o/take.wav").c_str()), 0);
    EXPECT_EQ(run("--force " + path("x/Take.wav") + " " + path("y/take.wav") + " --out-dir " + path("o")), 1);
    EXPECT_NE(lastError.find("output " + path("o/take.wav") + " is also the output of " + path("x/Take.wav")),
              std::string::npos)
        << lastError;
    EXPECT_EQ(readAudio(path("o/Take.wav")).frames(), 2000u);
}

TEST_F(RenderWorld, AFolderThatIgnoresCaseNeverLosesARender)
{
    // exFAT through FUSE: case-insensitive, with neither no-replace rename
    // nor hard links, as a removable drive is.
    const std::string image = path("drive.img");
    const std::string mount = path("drive");
    const std::string device = path("device.txt");
    const std::string script = "truncate -s 64M '" + image + "' && mkfs.exfat '" + image +
                               "' >/dev/null 2>&1 && mkdir '" + mount + "' && losetup -f --show '" + image +
                               "' >'" + device + "' 2>/dev/null && mount.exfat-fuse \"$(cat '" + device +
                               "')\" '" + mount + "' >/dev/null 2>&1";
    if (geteuid() != 0 || std::system("command -v mount.exfat-fuse mkfs.exfat losetup >/dev/null") != 0 ||
        std::system(script.c_str()) != 0) {
        // Best effort: a device may never have been attached.
        const int detached =
            std::system(("[ -s '" + device + "' ] && losetup -d \"$(cat '" + device + "')\"").c_str());
        static_cast<void>(detached);
        GTEST_SKIP() << "no exFAT through FUSE here (needs root, a loop device, /dev/fuse and exfat-fuse)";
    }
    struct Unmount {
        std::string at, device;
        ~Unmount()
        {
            const int done =
                std::system(("umount '" + at + "'; losetup -d \"$(cat '" + device + "')\"").c_str());
            static_cast<void>(done);
        }
    } unmount{mount, device};
    ASSERT_EQ(mkdir(path("x").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("y").c_str(), 0755), 0);
    writeAudio("x/Take.wav", material(2, 2000, 70), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("y/take.wav", material(2, 2000, 71), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string first = reference("x/Take.wav", "first.wav");
    for (const char* force : {"", "--force "}) {
        // The kernel keeps, for about a second, what a stat of tAKE.WAV
        // saw after the file is removed as take.wav: a look at another
        // spelling of an output is then answered about a file long gone.
        const std::string out = std::string("drive/") + (*force ? "forced" : "kept");
        ASSERT_EQ(mkdir(path(out).c_str(), 0755), 0);
        put(out + "/tAKE.WAV", "stale");
        struct stat stale {};
        ASSERT_EQ(lstat(path(out + "/tAKE.WAV").c_str(), &stale), 0);
        ASSERT_EQ(std::remove(path(out + "/take.wav").c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(run(std::string(force) + "-j 1 " + path("x/Take.wav") + " " + path("y/take.wav") +
                      " --out-dir " + path(out)),
                  1)
            << force;
        EXPECT_NE(lastError.find("take.wav"), std::string::npos) << force << lastError;
        EXPECT_EQ(bytesOf(out + "/Take.wav"), first) << force;
        EXPECT_FALSE(hiddenTemporaryLeft(out)) << force;
    }
    // A single render with no name in the way commits as usual there.
    ASSERT_EQ(run(path("x/Take.wav") + " " + mount + "/single.wav"), 0) << lastError;
    EXPECT_EQ(bytesOf("drive/single.wav"), first);
}

TEST_F(RenderWorld, NamesAreCheckedBeforeTheRender)
{
    const std::string stem(252, 'n');
    writeAudio(stem + ".au", material(2, 2000, 72), SF_FORMAT_AU | SF_FORMAT_FLOAT);
    // A 255-byte name that --format lengthens past the limit.
    EXPECT_EQ(run("--format flac " + path(stem + ".au") + " --out-dir " + path("o")), 1);
    EXPECT_NE(lastError.find("cannot write " + path("o/" + stem + ".flac") + ": File name too long"),
              std::string::npos)
        << lastError;
    EXPECT_TRUE(listing("o").empty());
    EXPECT_EQ(run(path(stem + ".au") + " " + path(stem + "nn.wav")), 1);
    EXPECT_NE(lastError.find("File name too long"), std::string::npos) << lastError;
}

TEST_F(RenderWorld, ABarePluginNameIsAFileInTheWorkingFolder)
{
    writeAudio("in.wav", material(2, 2000, 73), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string expected = reference("in.wav", "expected.wav");
    ASSERT_EQ(symlink(CLAP_PLUGIN, path("Brinkwall.clap").c_str()), 0);
    Launch l;
    l.folder = folder;
    l.arguments = words({"--quiet", "--plugin", "Brinkwall.clap", "in.wav", "out.wav"});
    EXPECT_EQ(launch(l), 0) << errors();
    EXPECT_EQ(bytesOf("out.wav"), expected);
}

TEST_F(RenderWorld, QuietPrintsOnlyErrors)
{
    writeAudio("in.wav", material(2, 2000, 74), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Launch l;
    l.arguments = words({"--quiet", path("in.wav"), path("out.wav")});
    EXPECT_EQ(launch(l), 0);
    EXPECT_EQ(bytesOf("stdout.txt"), "");
    EXPECT_EQ(errors(), "");
    l.arguments = words({"--quiet", path("in.wav"), "--out-dir", path("o")});
    EXPECT_EQ(launch(l), 0);
    EXPECT_EQ(bytesOf("stdout.txt"), "");
    EXPECT_EQ(errors(), "");
    l.arguments = words({path("in.wav"), path("again.wav")});
    EXPECT_EQ(launch(l), 0);
    EXPECT_NE(bytesOf("stdout.txt").find("loudness"), std::string::npos);
    l.arguments = words({"--quiet", path("in.wav"), path("out.wav")});
    EXPECT_EQ(launch(l), 1);
    EXPECT_NE(errors().find("already exists"), std::string::npos);
}

TEST_F(RenderWorld, ThousandsOfInputsAreCheckedInLinearTime)
{
    // Every output already there: each input is refused at once, so the run
    // is the path checks alone. Checked pair by pair, 6,000 inputs took
    // minutes; 20,000 take a second or two of processor time in a linear
    // check and half an hour in that one, so a limit of five minutes of
    // processor time (which a busy machine does not stretch) tells them
    // apart without timing anything.
    writeAudio("in.wav", material(2, 10, 75), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(mkdir(path("o").c_str(), 0755), 0);
    Launch l;
    l.folder = folder;
    l.limits = {{RLIMIT_CPU, 300}};
    l.arguments = {"--quiet", "--report", path("report.json")};
    const int inputs = 20000;
    for (int k = 0; k < inputs; ++k) {
        const std::string name = "i" + std::to_string(k) + ".wav";
        ASSERT_EQ(link(path("in.wav").c_str(), path(name).c_str()), 0);
        put("o/" + name, "a file of the user's");
        l.arguments.push_back(name);
    }
    l.arguments.insert(l.arguments.end(), {"--out-dir", "o"});
    EXPECT_EQ(launch(l), 1);
    const std::string report = bytesOf("report.json");
    EXPECT_NE(report.find("o/i" + std::to_string(inputs - 1) + ".wav already exists"), std::string::npos);
    EXPECT_EQ(bytesOf("o/i0.wav"), "a file of the user's");
}

// A WAV whose data chunk is just under 2 GiB, the length streaming writers
// leave as a placeholder, followed by a trailing chunk: real when the file is
// that long (a sparse file here), a placeholder when it is not.
TEST_F(RenderWorld, ALongRecordingNearTwoGibibytesIsWhole)
{
    const std::uint32_t dataBytes = 0x7F000000u;
    const auto wav = [&](const std::string& name, std::uint64_t fileSize, bool trailer) {
        std::string header = "RIFF....WAVEfmt ";
        const auto le = [&](std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i) {
                header += static_cast<char>((v >> (8 * i)) & 0xFF);
            }
        };
        le(16, 4);
        le(1, 2);     // PCM
        le(2, 2);     // stereo
        le(44100, 4); // rate
        le(44100 * 4, 4);
        le(4, 2);
        le(16, 2);
        header += "data";
        le(dataBytes, 4);
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        if (trailer) {
            const char list[] = "LIST\x04\x00\x00\x00INFO";
            ASSERT_EQ(pwrite(fd, list, 12, static_cast<off_t>(header.size() + dataBytes)), 12);
        }
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(fileSize)), 0);
        close(fd);
    };
    struct Case {
        const char* name;
        std::uint64_t size;
        bool trailer;
        render::DeclaredLength::Kind kind;
    };
    const Case cases[] = {
        {"whole.wav", 44u + dataBytes + 12u, true, render::DeclaredLength::Kind::frames},
        {"exact.wav", 44u + dataBytes, false, render::DeclaredLength::Kind::frames},
        {"cut.wav", 44u + dataBytes / 2, false, render::DeclaredLength::Kind::streamed},
        {"ragged.wav", 44u + dataBytes + 5u, false, render::DeclaredLength::Kind::streamed},
    };
    for (const Case& c : cases) {
        wav(c.name, c.size, c.trailer);
        const int fd = open(path(c.name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        SF_INFO info{};
        SNDFILE* file = sf_open_fd(dup(fd), SFM_READ, &info, SF_TRUE);
        ASSERT_NE(file, nullptr) << c.name << ": " << sf_strerror(nullptr);
        const render::InputLength length = render::inputLength(fd, info.frames, info.format, info.channels);
        sf_close(file);
        EXPECT_EQ(length.declared.kind, c.kind) << c.name;
        if (c.kind == render::DeclaredLength::Kind::frames) {
            EXPECT_EQ(length.declared.frames, dataBytes / 4) << c.name;
            // All of it read is whole; a frame less is a truncated file.
            EXPECT_NO_THROW(render::checkWholeInputRead(c.name, fd, length, dataBytes / 4));
            EXPECT_THROW(render::checkWholeInputRead(c.name, fd, length, dataBytes / 4 - 1),
                         render::RenderError);
        }
        close(fd);
        std::remove(path(c.name).c_str());
    }
}

} // namespace
} // namespace brinkwall
