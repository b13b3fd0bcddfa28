// Whatever kills brinkwall-render, nothing half-written is left: kill -9
// leaves no temporary file (they have no name until the commit), a crash
// removes the named ones it has, and a batch's report still tells what
// finished before the crash.
#include "support/render_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brinkwall {
namespace {

using test::Audio;
using test::material;
using test::RenderTest;

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class RenderCrash : public RenderTest {
  protected:
    // Runs the renderer through the shell with `environment` in front; the
    // shell's status (128 + the signal for a process killed by one).
    int shell(const std::string& environment, const std::string& arguments)
    {
        const std::string command = environment + " " + BRINKWALL_RENDER + " --quiet " + arguments + " 2>" +
                                    path("stderr.txt") + "; exit $?";
        const int status = std::system(command.c_str());
        lastError = bytesOf("stderr.txt");
        std::remove(path("stderr.txt").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool hiddenLeft(const std::string& subfolder) const
    {
        for (const std::string& name : listing(subfolder)) {
            if (name.rfind(".brinkwall-", 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(RenderCrash, APluginThatCrashesInABatchLeavesTheReportOfWhatFinished)
{
    writeAudio("a.wav", material(2, 20000, 91), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("b.wav", material(2, 20000, 92), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("d.wav", material(2, 20000, 94), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        float trigger; // the sample the plug-in crashes on
        int signal;
    };
    const Case crashes[] = {{0.125f, SIGSEGV}, {0.25f, SIGABRT}};
    // Unnamed temporary files, the named ones of a file system without, and
    // file systems with neither the no-replace rename nor hard links (FUSE
    // exFAT), where the report is copied into place.
    const std::string injected =
        std::string("LD_PRELOAD=") + FAULT_INJECTION + " ASAN_OPTIONS=verify_asan_link_order=0";
    const std::string worlds[] = {"", injected + " BRINKWALL_FAULT_NO_TMPFILE=1",
                                  injected + " BRINKWALL_FAULT_NO_LINKS=1",
                                  injected + " BRINKWALL_FAULT_NO_LINKS=1 BRINKWALL_FAULT_NO_TMPFILE=1"};
    for (const Case& c : crashes) {
        Audio bomb = material(2, 20000, 93);
        bomb.interleaved[20000] = c.trigger;
        writeAudio("c.wav", bomb, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        for (const std::string& world : worlds) {
            // --force replaces an earlier report.
            for (const bool force : {false, true}) {
                SCOPED_TRACE(std::to_string(c.signal) + " " + world + (force ? " --force" : ""));
                ASSERT_EQ(std::system(("rm -rf " + path("o") + " " + path("report.json")).c_str()), 0);
                if (force) {
                    put("report.json", "an earlier report\n");
                }
                const int code =
                    shell(world, "--plugin " + std::string(CRASHING_PLUGIN) + (force ? " --force" : "") +
                                     " -j 1 --report " + path("report.json") + " " + path("a.wav") + " " +
                                     path("b.wav") + " " + path("c.wav") + " " + path("d.wav") +
                                     " --out-dir " + path("o"));
                EXPECT_EQ(code, 128 + c.signal) << lastError;
                EXPECT_NE(lastError.find("the report of the files that finished is written"),
                          std::string::npos)
                    << lastError;
                // The finished files whole, nothing of the others, no temporary.
                EXPECT_EQ(readAudio(path("o/a.wav")).frames(), 20000u);
                EXPECT_EQ(readAudio(path("o/b.wav")).frames(), 20000u);
                EXPECT_FALSE(exists("o/c.wav"));
                EXPECT_FALSE(exists("o/d.wav"));
                EXPECT_FALSE(hiddenLeft("o"));
                EXPECT_FALSE(hiddenLeft(""));
                const std::string report = bytesOf("report.json");
                ASSERT_FALSE(report.empty());
                EXPECT_EQ(report.substr(report.size() - 2), "}\n") << report;
                const auto a = report.find(path("a.wav")), b = report.find(path("b.wav")),
                           crashed = report.find("\"error\": \"not finished: the renderer crashed");
                ASSERT_NE(a, std::string::npos) << report;
                ASSERT_NE(b, std::string::npos) << report;
                ASSERT_NE(crashed, std::string::npos) << report;
                EXPECT_LT(b, crashed);
                EXPECT_EQ(count(report, "\"outcome\": \"rendered\""), 2u) << report;
                EXPECT_EQ(count(report, "the renderer crashed before this file was done"), 2u) << report;
            }
        }
    }
}

TEST_F(RenderCrash, KillNineLeavesNothingBehind)
{
    writeAudio("in.wav", material(2, 200000, 95), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string bytes = bytesOf("in.wav");
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("o").c_str(), 0755), 0);
    const std::string command = std::string("exec ") + BRINKWALL_RENDER + " --quiet " + path("in.fifo") +
                                " " + path("o/out.wav") + " 2>/dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const int writer = open(path("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Half the file, then the writer stalls while the render has written
    // what it could.
    ASSERT_EQ(write(writer, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(listing("o"), std::vector<std::string>{});
}

} // namespace
} // namespace brinkwall
