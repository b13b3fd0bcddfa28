// brinkwall-render never loses a file and never reports a failed render as
// a success: damaged inputs in every container, paths that name one file
// twice, things that are not regular files, outputs that appear during the
// render, signals, a full disk, and samples beyond full scale.
#include "support/render_fixture.h"
#include "tools/render/declared_length.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

class RenderSafety : public test::RenderTest {
  protected:
    // Single quotes stop the shell from expanding anything in a path. A single quote within `s`
    // would end the quoting early.
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }

    // Every name in the folder with its bytes, to show nothing changed.
    std::vector<std::pair<std::string, std::string>> snapshot() const
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : listing()) {
            struct stat info {};
            // lstat describes a symbolic link itself, not its target, so a link replaced by a
            // regular file shows up as a change.
            lstat(path(name).c_str(), &info);
            // Only regular files are read: opening a FIFO for reading would wait for a writer that
            // never comes.
            files.emplace_back(name, S_ISREG(info.st_mode) ? bytesOf(name) : std::string("(not a file)"));
        }
        // Sorting makes two snapshots comparable whatever order the names were listed in.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Runs the renderer and requires exit code 1, a single line on stderr containing `message`,
    // and a folder identical before and after. `before` is put in front of the command, for
    // example "cat 'x.wav' | " to feed it through a pipe.
    void expectRefused(const std::string& arguments, const std::string& message,
                       const std::string& before = "")
    {
        const auto files = snapshot();
        EXPECT_EQ(run(arguments, before), 1) << arguments << "\nstderr: " << lastError;
        EXPECT_NE(lastError.find(message), std::string::npos) << arguments << "\nstderr: " << lastError;
        // One newline means one diagnostic: a second message or a stray library warning fails the
        // test as well.
        EXPECT_EQ(std::count(lastError.begin(), lastError.end(), '\n'), 1) << arguments << ": " << lastError;
        EXPECT_EQ(snapshot(), files) << arguments << ": a file changed, appeared or went";
    }

    // Starts the renderer without waiting for it; exec so the signal
    // reaches the program itself.
    pid_t spawn(const std::string& arguments)
    {
        const std::string command = "exec " + std::string(BRINKWALL_RENDER) + " --quiet " + arguments +
                                    " >/dev/null 2>" + quoted(path("spawned-stderr.txt"));
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers the
            // child copied from the test process, which would otherwise run or print twice.
            _exit(127);
        }
        return pid;
    }

    // Exit code, or -1 if it had not ended within `seconds`.
    static int waitFor(pid_t pid, double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        // WNOHANG returns 0 while the child is still running, so this polls every 10 ms instead of
        // blocking past the deadline.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                // The second waitpid blocks, but only until the kill takes effect. It reaps the
                // child, so a hung render does not outlive its test.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Death by a signal becomes 128 plus its number, as shells report it: SIGTERM (15) gives
        // 143. A program that catches the signal and exits with 143 looks the same here.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Call it after `waitFor`, when the text is complete. The file is removed so that it does not
    // turn up in later listings of the folder.
    std::string spawnedError()
    {
        const std::string text = bytesOf("spawned-stderr.txt");
        std::remove(path("spawned-stderr.txt").c_str());
        return text;
    }

    bool hiddenTemporaryLeft(const std::string& subfolder = "") const
    {
        for (const std::string& name : listing(subfolder)) {
            if (name.rfind(".brinkwall-", 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Writes `bytes` into a FIFO the renderer reads, a piece at a time.
void feed(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A FIFO may accept fewer bytes than offered, so the loop goes on from what was taken.
        // When the FIFO is full, the write blocks until the renderer reads.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Overwrites `width` bytes in place, so the field must lie wholly inside `bytes`. For example,
// 0x7ffff000 with width 4 becomes 00 f0 ff 7f in little-endian order and 7f ff f0 00 in big-endian
// order.
void patch(std::string& bytes, std::size_t offset, std::uint64_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
}

TEST_F(RenderSafety, TruncationIsDecidedFromWhatWasReadInEveryContainer)
{
    struct Container {
        const char* name;
        int format;
        bool wholeThroughPipe; // libsndfile reads the whole file from a pipe
    };
    const Container containers[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, true},
        {"au", SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, false},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, false},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    };
    const Audio source = material(2, 20000, 21);
    for (const Container& c : containers) {
        const std::string whole = std::string("whole.") + c.name;
        const std::string cut = std::string("cut.") + c.name;
        writeAudio(whole, source, c.format);
        const std::string bytes = bytesOf(whole);
        put(cut, bytes.substr(0, bytes.size() * 2 / 3));

        ASSERT_EQ(run(path(whole) + " " + path("out.wav")), 0) << c.name << ": " << lastError;
        EXPECT_EQ(readAudio(path("out.wav")).frames(), 20000u) << c.name;
        std::remove(path("out.wav").c_str());

        // Cut short: refused from a file, and from a pipe where the header's
        // length reaches us (libsndfile gives W64 through a pipe no length).
        expectRefused(path(cut) + " " + path("out.wav"), path(cut));
        if (std::string(c.name) != "w64") {
            expectRefused("/dev/stdin " + path("out.wav"), "/dev/stdin", "cat " + quoted(path(cut)) + " | ");
        }
        if (c.wholeThroughPipe) {
            ASSERT_EQ(run("/dev/stdin " + path("out.wav"), "cat " + quoted(path(whole)) + " | "), 0)
                << c.name << ": " << lastError;
            EXPECT_EQ(readAudio(path("out.wav")).frames(), 20000u) << c.name;
            std::remove(path("out.wav").c_str());
        } else {
            // What libsndfile cannot read whole from a pipe is refused, not
            // cut, and the message says so rather than blame the file alone.
            expectRefused("/dev/stdin " + path("out.wav"), "through a pipe",
                          "cat " + quoted(path(whole)) + " | ");
        }
        std::remove(path(whole).c_str());
        std::remove(path(cut).c_str());
    }
}

// Ends the test program if a call does not return within a minute: a chunk
// walk that loops forever fails the test instead of holding it up.
class Watchdog {
  public:
    explicit Watchdog(std::string call) : what(std::move(call)), thread([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }

  private:
    void watch()
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, std::chrono::seconds(60), [this] { return done; })) {
            std::fprintf(stderr, "FAIL: %s did not end within a minute\n", what.c_str());
            std::abort();
        }
    }

    std::string what;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

// A header whose chunk before the audio claims a size the bytes do not
// hold, each walk's own hostile values among them: W64's all ones (padded to
// 8, a step of 0), steps that wrap the offset back into the header or to 8
// bytes before it, CAF's largest size below its placeholders, RIFF's and AIFF's 32-bit
// ones. Read from a heap buffer of exactly the header's size, so that a read
// beyond either end is the sanitizer's to see, every walk must end, find no
// audio and read nothing outside the bytes.
TEST(DeclaredLength, EveryChunkWalkEndsWithinTheBytesWhateverTheSizes)
{
    const auto field = [](std::uint64_t value, int width, bool bigEndian) {
        std::string bytes;
        for (int i = 0; i < width; ++i) {
            bytes += static_cast<char>((value >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
        }
        return bytes;
    };
    const std::string guidTail("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
    const std::string w64Head = "riff" + std::string(12, '\x11') + field(1000, 8, false) + "wave" + guidTail;
    const std::string w64Data = "data" + guidTail + field(24 + 400, 8, false) + std::string(400, '\0');
    struct Case {
        const char* name;
        int format;
        std::string head;   // up to the hostile chunk's size field
        std::uint64_t size; // that field
        int width;          // its bytes
        bool bigEndian;
        std::string audio; // a well-formed data chunk that must not be reached
    };
    std::vector<Case> cases;
    const std::uint64_t all = ~std::uint64_t{0};
    for (const std::uint64_t size :
         {all, all - 6, all - 7, all - 15, all - 39, all - 47, std::uint64_t{1} << 63}) {
        cases.push_back({"w64", SF_FORMAT_W64, w64Head + "junk" + guidTail, size, 8, false, w64Data});
    }
    for (const std::uint64_t size : {all, all - 7, all - 19, (std::uint64_t{1} << 62) - 1}) {
        cases.push_back({"caf", SF_FORMAT_CAF, "caff" + field(0x00010000, 4, true) + "free", size, 8, true,
                         "data" + field(404, 8, true) + std::string(404, '\0')});
    }
    const std::string wave = "data" + field(400, 4, false) + std::string(400, '\0');
    for (const std::uint64_t size : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0xFFFFFFF4}}) {
        cases.push_back(
            {"wav", SF_FORMAT_WAV, "RIFF" + field(1000, 4, false) + "WAVEJUNK", size, 4, false, wave});
        cases.push_back(
            {"rf64", SF_FORMAT_RF64, "RF64" + field(all, 4, false) + "WAVEJUNK", size, 4, false, wave});
        cases.push_back({"aiff", SF_FORMAT_AIFF, "FORM" + field(1000, 4, true) + "AIFFAPPL", size, 4, true,
                         "SSND" + field(408, 4, true) + std::string(408, '\0')});
    }
    for (const Case& c : cases) {
        const std::string bytes = c.head + field(c.size, c.width, c.bigEndian) + c.audio;
        const std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        const std::string what = std::string(c.name) + " chunk of size " + std::to_string(c.size);
        render::DeclaredLength found;
        {
            const Watchdog watchdog("the walk past a " + what);
            found = render::declaredLength(exact.get(), bytes.size(), c.format | SF_FORMAT_PCM_16, 4);
        }
        EXPECT_EQ(found.kind, render::DeclaredLength::Kind::unknown) << what;
        EXPECT_EQ(found.dataOffset, -1) << what;
        // The same header with a chunk of eight bytes there: the audio is found.
        if (std::string(c.name) != "rf64") { // (its length would be in a ds64 chunk)
            const std::string sane = c.head +
                                     field(c.format == SF_FORMAT_W64 ? 32 : 8, c.width, c.bigEndian) +
                                     std::string(8, '\0') + c.audio;
            const render::DeclaredLength control =
                render::declaredLength(reinterpret_cast<const unsigned char*>(sane.data()), sane.size(),
                                       c.format | SF_FORMAT_PCM_16, 4);
            EXPECT_EQ(control.dataOffset, static_cast<std::int64_t>(sane.size() - 400)) << c.name;
        }
    }
}

// The same W64 walk in a 19 KB file that libsndfile reads whole: it renders
// (the length then is libsndfile's), in bounded time.
TEST_F(RenderSafety, AW64ChunkOfAnySizeNeitherHangsNorLosesAudio)
{
    writeAudio("plain.w64", material(2, 4800, 33), SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    std::string bytes = bytesOf("plain.w64");
    const std::string guidTail("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
    const std::size_t data = bytes.find("data" + guidTail);
    ASSERT_NE(data, std::string::npos);
    bytes.insert(data, "junk" + guidTail + std::string(8, '\xff'));
    patch(bytes, 16, bytes.size(), 8, false);
    put("hostile.w64", bytes);
    ASSERT_GT(bytes.size(), 19000u);
    ASSERT_EQ(run(path("hostile.w64") + " " + path("hostile-out.w64"), "timeout 120 "), 0) << lastError;
    ASSERT_EQ(run(path("plain.w64") + " " + path("plain-out.w64")), 0) << lastError;
    EXPECT_EQ(bytesOf("hostile-out.w64"), bytesOf("plain-out.w64"));
}

TEST_F(RenderSafety, StreamedLengthsRenderWholeAndAnEmptyHeaderOverAudioIsRefused)
{
    const Audio source = material(2, 6000, 22);
    writeAudio("f.wav", source, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("f.au", source, SF_FORMAT_AU | SF_FORMAT_FLOAT);
    writeAudio("f.aiff", source, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const std::string wav = bytesOf("f.wav"), au = bytesOf("f.au"), aiff = bytesOf("f.aiff");
    // The first "data" is taken as the id of the WAV data chunk, whose 32-bit size follows it
    // directly; hence data + 4 below.
    const std::size_t data = wav.find("data");
    const std::size_t comm = aiff.find("COMM");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(comm, std::string::npos);
    // The lengths streaming writers put in a header they cannot rewrite.
    std::string streamedWav = wav, allOnesWav = wav, zeroWav = wav, streamedAu = au, streamedAiff = aiff;
    // Byte 4 holds the RIFF size and data + 4 the size of the audio. Both are little-endian,
    // unlike the AU and AIFF fields patched below.
    patch(streamedWav, 4, 0x7ffff048u, 4, false);
    patch(streamedWav, data + 4, 0x7ffff000u, 4, false);
    patch(allOnesWav, data + 4, 0xFFFFFFFFu, 4, false);
    patch(zeroWav, data + 4, 0, 4, false);
    // An AU header stores the data size at byte 8, and all ones is the format's own way of saying
    // that the length is unknown.
    patch(streamedAu, 8, 0xFFFFFFFFu, 4, true);
    // After the COMM id come a 4-byte chunk size and a 2-byte channel count, so the frame count
    // starts at 4 + 4 + 2 = 10.
    patch(streamedAiff, comm + 10, 0x1fc00000u, 4, true); // 0x7f000000 bytes of stereo 16-bit
    put("streamed.wav", streamedWav);
    put("all-ones.wav", allOnesWav);
    put("zero.wav", zeroWav);
    put("streamed.au", streamedAu);
    put("streamed.aiff", streamedAiff);
    for (const char* name : {"streamed.wav", "all-ones.wav", "streamed.au", "streamed.aiff"}) {
        // Both ways matter: a file on disk has a size that can be compared with the header, while
        // a pipe has none and cannot be rewound.
        for (bool pipe : {false, true}) {
            const std::string in = pipe ? "/dev/stdin" : path(name);
            ASSERT_EQ(run(in + " " + path("out.wav"), pipe ? "cat " + quoted(path(name)) + " | " : ""), 0)
                << name << (pipe ? " through a pipe: " : ": ") << lastError;
            EXPECT_EQ(readAudio(path("out.wav")).frames(), 6000u) << name << (pipe ? " through a pipe" : "");
            std::remove(path("out.wav").c_str());
        }
    }
    // A length of zero would make a valid but silent loss: the render would succeed with no frames
    // although 6000 follow the header.
    expectRefused(path("zero.wav") + " " + path("out.wav"), "is damaged");
    expectRefused("/dev/stdin " + path("out.wav"), "is damaged", "cat " + quoted(path("zero.wav")) + " | ");

    // A real streaming writer, where there is one.
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        // Piping through cat keeps sox from seeking back to fill in the lengths, so the header
        // stays as a streaming writer leaves it. One second should then give the 48000 frames
        // checked below.
        ASSERT_EQ(
            std::system(
                ("sox -n -t wav - synth 1 sine 440 2>/dev/null | cat > " + quoted(path("sox.wav"))).c_str()),
            0);
        ASSERT_EQ(run(path("sox.wav") + " " + path("out.wav")), 0) << lastError;
        EXPECT_EQ(readAudio(path("out.wav")).frames(), 48000u);
        std::remove(path("out.wav").c_str());
        ASSERT_EQ(run("/dev/stdin " + path("out.wav"), "cat " + quoted(path("sox.wav")) + " | "), 0)
            << lastError;
        EXPECT_EQ(readAudio(path("out.wav")).frames(), 48000u);
    } else {
        std::printf("sox is not installed: the real streamed WAV is not tried\n");
    }
}

TEST_F(RenderSafety, EveryPathWrittenIsDistinctFromEveryOther)
{
    writeAudio("in.wav", material(2, 1000, 23), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("old.wav", material(2, 500, 24), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(link(path("in.wav").c_str(), path("hard-in.wav").c_str()), 0);
    ASSERT_EQ(symlink(path("in.wav").c_str(), path("soft-in.wav").c_str()), 0);
    ASSERT_EQ(symlink("old.wav", path("soft-old.wav").c_str()), 0);
    const std::string in = path("in.wav");
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"--force " + in + " " + in, "is the input file"},
        {"--force " + in + " " + path("hard-in.wav"), "is the input file"},
        {"--force " + in + " " + path("../" + folder.substr(folder.rfind('/') + 1) + "/in.wav"),
         "is the input file"},
        {"--plot " + path("out.wav") + " " + in + " " + path("out.wav"),
         "plot " + path("out.wav") + " is the output file"},
        {"--force --plot " + in + " " + in.substr(0) + " " + path("out.wav"), "is the input file"},
        {"--force --plot " + path("soft-in.wav") + " " + in + " " + path("out.wav"), "is the input file"},
        {"--force --plot " + path("old.wav") + " " + in + " " + path("soft-old.wav"), "is the output file"},
        {"--force --plot " + path("old.wav") + " " + in + " " + path("old.wav"), "is the output file"},
        {"--demo " + path("d.wav") + " --plot " + path("d-input.wav"), "is the demo input file"},
        {"--force --plugin " + path("in.wav") + " " + path("old.wav") + " " + in, "is the plug-in file"},
        // Refused before the output folder is made.
        {in + " --out-dir " + path("new") + " --report " + path("new/in.wav"),
         "report " + path("new/in.wav") + " is the output file"},
    };
    for (const Case& t : cases) {
        expectRefused(t.arguments, t.message);
    }
}

TEST_F(RenderSafety, OnlyRegularFilesAreReplaced)
{
    writeAudio("in.wav", material(2, 1000, 25), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    put("old.wav", "precious");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(path("nowhere.wav").c_str(), path("dangling.wav").c_str()), 0);
    ASSERT_EQ(symlink(path("old.wav").c_str(), path("link-to-old.wav").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    const std::string in = path("in.wav");
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {{path("fifo"), "is a FIFO"},
                          {path("dangling.wav"), "is a symbolic link"},
                          {path("link-to-old.wav"), "is a symbolic link"},
                          {path("folder"), "is a folder"},
                          {"/dev/null", "is a device"}};
    for (const Case& t : cases) {
        for (const char* force : {"", "--force "}) {
            expectRefused(force + std::string("--format wav ") + in + " " + t.output, t.message);
        }
    }
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(exists("nowhere.wav"));
    EXPECT_EQ(bytesOf("old.wav"), "precious");
}

TEST_F(RenderSafety, ForceKeepsTheModeAndLongNamesWork)
{
    writeAudio("in.wav", material(2, 1000, 26), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    put("out.wav", "old");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so finding it again
    // shows it was taken over from the old file.
    ASSERT_EQ(chmod(path("out.wav").c_str(), 0640), 0);
    ASSERT_EQ(run("--force " + path("in.wav") + " " + path("out.wav")), 0) << lastError;
    struct stat info {};
    ASSERT_EQ(stat(path("out.wav").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readAudio(path("out.wav")).frames(), 1000u);

    // The name has 250 + 4 = 254 characters. A temporary name made by putting ".brinkwall-" (11
    // characters) in front of it would need 265 and could not be created.
    const std::string longName = std::string(250, 'n') + ".wav"; // NAME_MAX is 255
    ASSERT_EQ(run(path("in.wav") + " " + path(longName)), 0) << lastError;
    EXPECT_EQ(readAudio(path(longName)).frames(), 1000u);
    EXPECT_FALSE(hiddenTemporaryLeft());
}

TEST_F(RenderSafety, AFailedJobCommitsNothing)
{
    writeAudio("in.wav", material(2, 1000, 27), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Input and output are fine and only the plot's folder is missing, so this checks that one bad
    // target also holds back the good one.
    expectRefused(path("in.wav") + " " + path("out.wav") + " --plot " + path("missing/plot.svg"),
                  "cannot write into folder " + path("missing"));
    expectRefused("--demo " + path("demo.wav") + " --plot " + path("missing/plot.svg"),
                  "cannot write into folder " + path("missing"));
    // Nothing of the failed demo is in the way of the retry.
    ASSERT_EQ(run("--demo " + path("demo.wav")), 0) << lastError;
    EXPECT_TRUE(exists("demo.wav"));
    EXPECT_TRUE(exists("demo-input.wav"));
    EXPECT_FALSE(hiddenTemporaryLeft());
}

TEST_F(RenderSafety, AnOutputThatAppearsDuringTheRenderIsKept)
{
    writeAudio("in.wav", material(2, 30000, 28), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string bytes = bytesOf("in.wav");
    ASSERT_EQ(mkfifo(path("a.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("b.fifo").c_str(), 0644), 0);
    // Two renders to one new name, held mid-read; the user saves a file
    // there meanwhile in the first round, the other render wins in the second.
    for (int round = 0; round < 2; ++round) {
        const pid_t first = spawn(path("a.fifo") + " " + path("out.wav"));
        const pid_t second = spawn(path("b.fifo") + " " + path("out.wav"));
        const int a = open(path("a.fifo").c_str(), O_WRONLY);
        const int b = open(path("b.fifo").c_str(), O_WRONLY);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        feed(a, bytes.substr(0, 4096));
        feed(b, bytes.substr(0, 4096));
        if (round == 0) {
            put("out.wav", "saved by the user");
        }
        feed(a, bytes.substr(4096));
        close(a);
        const int firstCode = waitFor(first, 300);
        feed(b, bytes.substr(4096));
        close(b);
        const int secondCode = waitFor(second, 300);
        const std::string errors = spawnedError();
        if (round == 0) {
            EXPECT_EQ(firstCode, 1);
            EXPECT_EQ(bytesOf("out.wav"), "saved by the user");
        } else {
            EXPECT_EQ(firstCode, 0);
            EXPECT_EQ(readAudio(path("out.wav")).frames(), 30000u);
        }
        EXPECT_EQ(secondCode, 1);
        EXPECT_NE(errors.find("appeared during the render and was kept"), std::string::npos) << errors;
        EXPECT_FALSE(hiddenTemporaryLeft());
        std::remove(path("out.wav").c_str());
    }
}

// Two --force batches into one folder at once, as two users (or two
// scripts) run them: each replaces the other's files, the inode numbers one
// frees are reused for the next, and neither may take such a file for one
// it wrote itself. Every round both succeed and every output is whole.
TEST_F(RenderSafety, TwoForcedBatchesIntoOneFolderBothSucceed)
{
    std::string inputs;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "in" + std::to_string(k) + ".wav";
        writeAudio(name, material(2, 3000, 40 + static_cast<std::uint64_t>(k)),
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        inputs += " " + path(name);
    }
    ASSERT_EQ(run(inputs + " --out-dir " + path("expected")), 0) << lastError;
    for (int round = 0; round < 12; ++round) {
        pid_t batches[2];
        for (int b = 0; b < 2; ++b) {
            const std::string command = "exec " + std::string(BRINKWALL_RENDER) + " --quiet --force -j 4" +
                                        inputs + " --out-dir " + path("out") + " 2>" +
                                        quoted(path("batch" + std::to_string(b) + ".txt"));
            batches[b] = fork();
            if (batches[b] == 0) {
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        for (int b = 0; b < 2; ++b) {
            EXPECT_EQ(waitFor(batches[b], 300), 0) << "round " << round << ", batch " << b << ": "
                                                   << bytesOf("batch" + std::to_string(b) + ".txt");
        }
        for (int k = 0; k < 8; ++k) {
            const std::string name = "in" + std::to_string(k) + ".wav";
            ASSERT_EQ(bytesOf("out/" + name), bytesOf("expected/" + name)) << "round " << round;
        }
        ASSERT_FALSE(hiddenTemporaryLeft("out")) << "round " << round;
    }
}

TEST_F(RenderSafety, SignalsStopAStalledRenderAndLeaveNothing)
{
    writeAudio("in.wav", material(2, 30000, 29), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string bytes = bytesOf("in.wav");
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t render = spawn(path("in.fifo") + " " + path("out.wav"));
        const int writer = open(path("in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        feed(writer, bytes.substr(0, 10000)); // then the writer stalls
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(render, signal);
        // The writer never finishes: any render still running when the
        // bound passes did not stop for the signal.
        EXPECT_EQ(waitFor(render, 120), 128 + signal) << "signal " << signal;
        close(writer);
        const std::string errors = spawnedError();
        EXPECT_NE(errors.find("interrupted"), std::string::npos) << errors;
        EXPECT_FALSE(exists("out.wav"));
        EXPECT_FALSE(hiddenTemporaryLeft()) << "signal " << signal;
    }

    // A batch stopped while two of its inputs stall: the file that was done
    // stays whole, the others leave nothing, on their worker threads too.
    ASSERT_EQ(mkfifo(path("first.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("second.fifo").c_str(), 0644), 0);
    const pid_t batch = spawn(path("first.fifo") + " " + path("second.fifo") + " " + path("in.wav") +
                              " --format wav -j 3 --out-dir " + path("batch"));
    const int first = open(path("first.fifo").c_str(), O_WRONLY);
    const int second = open(path("second.fifo").c_str(), O_WRONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    feed(first, bytes.substr(0, 10000));
    feed(second, bytes.substr(0, 20000));
    // However long a busy machine takes to render the regular file.
    for (int wait = 0; wait < 30000 && !exists("batch/in.wav"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists("batch/in.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(batch, SIGINT);
    EXPECT_EQ(waitFor(batch, 120), 128 + SIGINT);
    close(first);
    close(second);
    EXPECT_NE(spawnedError().find("interrupted"), std::string::npos);
    ASSERT_EQ(run(path("in.wav") + " " + path("alone.wav")), 0) << lastError;
    EXPECT_EQ(bytesOf("batch/in.wav"), bytesOf("alone.wav"));
    EXPECT_EQ(listing("batch"), (std::vector<std::string>{"in.wav"}));
}

TEST_F(RenderSafety, AFullDiskFailsTheRenderAndLeavesNoFile)
{
    // Mounting needs root, and the private namespace makes the small disk vanish with its shell,
    // so nothing stays mounted if the test fails. Where either is lacking the test is skipped, not
    // passed.
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP()
            << "no private mount namespace here (needs root and unshare): the full disk is not tried";
    }
    writeAudio("in.wav", material(2, 200000, 30), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
    for (const char* format : {"wav", "flac", "ogg", "au", "caf"}) {
        // A 48 KiB disk holds none of these outputs; the listing shows what
        // the run left there.
        const std::string script =
            "mount -t tmpfs -o size=48k tmpfs " + quoted(path("small")) + " && { " + BRINKWALL_RENDER +
            " --quiet --format " + format + " " + quoted(path("in.wav")) + " " + quoted(path("small/out")) +
            " 2>" + quoted(path("err.txt")) + "; echo \"exit=$?\"; ls -A " + quoted(path("small")) + "; }";
        FILE* shell = popen(("unshare -m sh -c " + quoted(script)).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string output;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, shell)) {
            output += chunk;
        }
        pclose(shell);
        const std::string errors = bytesOf("err.txt");
        // An empty folder makes ls print nothing, so the exit line alone shows both the failure
        // and the absence of files.
        EXPECT_EQ(output, "exit=1\n") << format << ": " << errors;
        EXPECT_NE(errors.find("No space left on device"), std::string::npos) << format << ": " << errors;
    }
}

TEST_F(RenderSafety, IntegerOutputHoldsFullScaleInsteadOfWrapping)
{
    writeAudio("in.wav", material(2, 4000, 31), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio in = readAudio(path("in.wav"));
    ASSERT_EQ(run("--plugin " + std::string(LOUD_PLUGIN) + " --subtype pcm16 " + path("in.wav") + " " +
                  path("out.wav")),
              0)
        << lastError;
    const Audio out = readAudio(path("out.wav"));
    ASSERT_EQ(out.interleaved.size(), in.interleaved.size());
    int held = 0;
    for (std::size_t i = 0; i < in.interleaved.size(); ++i) {
        // The plug-in's result is taken to be four times the input. A sample of 0.5 becomes 2.0,
        // or 65534 on a 16-bit scale of 32767; wrapped, that would be stored as -2 instead of full
        // scale.
        const float loud = 4.0f * in.interleaved[i];
        if (std::fabs(loud) > 1.0f) {
            ++held;
            // The largest 16-bit value reads back as 32767 / 32768, about 0.99997, so the limit
            // lies slightly below 1.
            ASSERT_GT(std::fabs(out.interleaved[i]), 0.999f) << i;
            ASSERT_EQ(std::signbit(out.interleaved[i]), std::signbit(loud)) << i << ": wrapped";
        }
    }
    // Makes sure that the loop tested something: more than 1000 of the 8000 samples must have gone
    // over full scale.
    EXPECT_GT(held, 1000);
}

TEST_F(RenderSafety, ThePlotStaysSmallAndQuickForAnySampleValue)
{
    Audio audio = material(2, 4000, 32);
    audio.interleaved[2000] = 1e30f;
    audio.interleaved[2001] = 1e6f;
    audio.interleaved[2010] = std::numeric_limits<float>::infinity();
    audio.interleaved[2011] = -std::numeric_limits<float>::infinity();
    audio.interleaved[2020] = std::numeric_limits<float>::quiet_NaN();
    writeAudio("in.wav", audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run(path("in.wav") + " " + path("out.wav") + " --plot " + path("plot.svg"), "timeout 300 "), 0)
        << lastError;
    const std::string svg = bytesOf("plot.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_LT(svg.size(), 200000u);
}

} // namespace
} // namespace brinkwall
