// What brinkwall-render writes: the format the output's name says, the
// lossy encoders' quality and warnings, dither into integer files, and the
// standard input and output.
#include "support/render_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

using test::Audio;
using test::material;
using test::RenderTest;

constexpr double pi = 3.14159265358979323846;

int formatOf(const std::string& file)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    if (!in) {
        return 0;
    }
    sf_close(in);
    return info.format;
}

// A sine of `frames` frames at `level` dBFS on both channels.
Audio sine(double frequency, double level, std::size_t frames, int sampleRate = 48000)
{
    Audio audio;
    audio.sampleRate = sampleRate;
    const double amplitude = std::pow(10.0, level / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(
            amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / sampleRate));
        audio.interleaved.push_back(x);
        audio.interleaved.push_back(x);
    }
    return audio;
}

// The 16-bit samples of a file's left channel, as integers.
std::vector<short> leftShorts(const std::string& file)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    if (!in) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    std::vector<short> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(in, all.data(), info.frames);
    sf_close(in);
    std::vector<short> left;
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(info.channels)) {
        left.push_back(all[i]);
    }
    return left;
}

// The amplitude at `frequency` (a whole number of cycles in the samples).
double amplitudeAt(const std::vector<short>& x, double frequency, int sampleRate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * pi * frequency * static_cast<double>(i) / sampleRate;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

// The loudest of the 2nd to 9th harmonics, in dB relative to the tone.
double worstHarmonic(const std::vector<short>& x, double tone, int sampleRate)
{
    const double fundamental = amplitudeAt(x, tone, sampleRate);
    double worst = 0.0;
    for (int k = 2; k <= 9; ++k) {
        worst = std::max(worst, amplitudeAt(x, k * tone, sampleRate));
    }
    return 20.0 * std::log10(worst / fundamental);
}

TEST_F(RenderTest, TheOutputsNameSaysItsFormat)
{
    writeAudio("float.wav", material(2, 48000, 81), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("pcm24.wav", material(2, 48000, 82), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeAudio("lossy.mp3", material(2, 48000, 83), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    writeAudio("lossy.ogg", material(2, 48000, 84), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    struct Case {
        std::string input;
        std::string output;
        std::string options;
        int format;
    };
    const Case cases[] = {
        {"float.wav", "a.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"pcm24.wav", "b.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_24}, // the input's samples where they fit
        {"float.wav", "c.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"pcm24.wav", "d.FLAC", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"float.wav", "e.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"float.wav", "f.opus", "", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"float.wav", "g.mp3", "", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"pcm24.wav", "h.aif", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"float.wav", "i.caf", "--subtype pcm16", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"float.wav", "j.bin", "--format w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"float.wav", "k.rf64", "--format rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        // A lossy input into a name that does not say lossy: a lossless file.
        {"lossy.mp3", "l.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"lossy.ogg", "m.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"lossy.mp3", "n.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"lossy.ogg", "o.mp3", "--quality 2", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.options + " " + path(c.input) + " " + path(c.output)), 0)
            << c.output << ": " << lastError;
        EXPECT_EQ(formatOf(path(c.output)), c.format) << c.output;
    }
    // A batch names each output after the chosen format.
    ASSERT_EQ(run("--format mp3 " + path("float.wav") + " " + path("pcm24.wav") + " --out-dir " + path("o")),
              0)
        << lastError;
    EXPECT_EQ(formatOf(path("o/float.mp3")), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    EXPECT_EQ(formatOf(path("o/pcm24.mp3")), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);

    // A name that contradicts --format touches nothing, not even with --force.
    put("keep.flac", "precious");
    EXPECT_EQ(run("--force --format wav " + path("float.wav") + " " + path("keep.flac")), 2);
    EXPECT_EQ(bytesOf("keep.flac"), "precious");
}

TEST_F(RenderTest, LossyEncodersTakeAQualityAndWarnAboveTheCeiling)
{
    // Noise near full scale: what a lossy encoder needs bits for, and what
    // it puts back above the clipper's ceiling.
    writeAudio("hot.wav", material(2, 5 * 48000, 85), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* extension : {"mp3", "ogg", "opus"}) {
        SCOPED_TRACE(extension);
        const std::string low = std::string("low.") + extension, best = std::string("default.") + extension;
        ASSERT_EQ(run("--quality 1 " + path("hot.wav") + " " + path(low)), 0) << lastError;
        ASSERT_EQ(run("--report " + path("report.json") + " " + path("hot.wav") + " " + path(best)), 0)
            << lastError;
        EXPECT_LT(bytesOf(low).size() * 2, bytesOf(best).size());
        // 5 s of the default is well above the 42 kbit/s libsndfile's own gave.
        EXPECT_GT(bytesOf(best).size() * 8 / 5, 120000u);
        const std::string report = bytesOf("report.json");
        std::remove(path("report.json").c_str());
        EXPECT_NE(report.find("\"lossy\": true"), std::string::npos) << report;
        EXPECT_NE(report.find("above the clipper's ceiling"), std::string::npos) << report;
        EXPECT_NE(report.find("write a lossless file"), std::string::npos) << report;
    }
    // The same into a lossless file is within the ceiling: no warning,
    // and the text summary shows one only where there is one.
    ASSERT_EQ(run("--report " + path("report.json") + " " + path("hot.wav") + " " + path("clean.wav")), 0);
    EXPECT_NE(bytesOf("report.json").find("\"warnings\": []"), std::string::npos) << bytesOf("report.json");
    const std::string program = BRINKWALL_RENDER;
    ASSERT_EQ(std::system((program + " " + path("hot.wav") + " " + path("loud.mp3") + " >/dev/null 2>" +
                           path("warned.txt"))
                              .c_str()),
              0);
    EXPECT_NE(bytesOf("warned.txt").find("brinkwall-render: warning: " + path("loud.mp3") + " peaks at"),
              std::string::npos)
        << bytesOf("warned.txt");
    // --quiet keeps errors and warnings, alone and in a batch.
    ASSERT_EQ(run(path("hot.wav") + " " + path("quiet.mp3")), 0) << lastError;
    EXPECT_NE(lastError.find("brinkwall-render: warning: " + path("quiet.mp3") + " peaks at"),
              std::string::npos)
        << lastError;
    ASSERT_EQ(run("--format mp3 " + path("hot.wav") + " --out-dir " + path("batch")), 0) << lastError;
    EXPECT_NE(lastError.find("brinkwall-render: warning: " + path("batch/hot.mp3") + " peaks at"),
              std::string::npos)
        << lastError;
}

TEST_F(RenderTest, IntegerOutputsAreDitheredReproduciblyAndNoneKeepsTheRoundedBits)
{
    // 10 s of a -85 dBFS tone: a couple of steps of 16 bits, where rounding
    // alone makes odd harmonics.
    const int rate = 48000;
    writeAudio("quiet.wav", sine(1000.0, -85.0, 10 * rate), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run("--align --report " + path("tpdf.json") + " " + path("quiet.wav") + " " +
                  path("tpdf.flac") + " --subtype pcm16"),
              0)
        << lastError;
    ASSERT_EQ(run("--align --subtype pcm16 " + path("quiet.wav") + " " + path("again.flac")), 0) << lastError;
    ASSERT_EQ(run("--align --dither none --report " + path("none.json") + " --subtype pcm16 " +
                  path("quiet.wav") + " " + path("none.wav")),
              0)
        << lastError;
    EXPECT_EQ(bytesOf("tpdf.flac"), bytesOf("again.flac"));
    EXPECT_NE(bytesOf("tpdf.json").find("\"dither\": \"tpdf\""), std::string::npos);
    EXPECT_NE(bytesOf("none.json").find("\"dither\": \"none\""), std::string::npos);

    const double dithered = worstHarmonic(leftShorts(path("tpdf.flac")), 1000.0, rate);
    const double rounded = worstHarmonic(leftShorts(path("none.wav")), 1000.0, rate);
    EXPECT_LT(dithered, -50.0);
    EXPECT_GT(rounded, -40.0); // what the dither is for
    std::printf("worst harmonic of a -85 dBFS tone at 16 bits: %.1f dB dithered, %.1f dB rounded\n", dithered,
                rounded);

    // --dither none is libsndfile's own rounding of the plug-in's floats,
    // as before dither existed; float outputs are never dithered.
    ASSERT_EQ(
        run("--align --report " + path("float.json") + " " + path("quiet.wav") + " " + path("float.wav")), 0);
    EXPECT_NE(bytesOf("float.json").find("\"dither\": \"none\""), std::string::npos);
    const Audio rendered = readAudio(path("float.wav"));
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* rounding = sf_open(path("rounded.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(rounding, nullptr);
    sf_command(rounding, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(rounding, rendered.interleaved.data(), static_cast<sf_count_t>(rendered.frames()));
    sf_close(rounding);
    EXPECT_EQ(leftShorts(path("none.wav")), leftShorts(path("rounded.wav")));
}

// The program run by the shell with `words` as they stand (redirections
// included); its exit code.
int shell(const std::string& words)
{
    const int status = std::system((std::string(BRINKWALL_RENDER) + " " + words).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RenderTest, DashIsTheStandardInputAndOutput)
{
    writeAudio("in.wav", material(2, 20000, 86), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run(path("in.wav") + " " + path("file.wav")), 0) << lastError;
    const std::string quiet = "--quiet ";
    const std::string cases[] = {
        quiet + "- " + path("piped-in.wav") + " < " + path("in.wav") + " 2>/dev/null",
        "--quiet - " + path("redirected.wav") + " <" + path("in.wav"),
        quiet + path("in.wav") + " - --format wav >" + path("piped-out.wav"),
        quiet + "- - --format wav <" + path("in.wav") + " | cat >" + path("both.wav"),
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(shell(c), 0) << c;
    }
    EXPECT_EQ(
        std::system(
            ("cat " + path("in.wav") + " | " + BRINKWALL_RENDER + " --quiet - " + path("pipe.wav")).c_str()),
        0);
    for (const char* name : {"piped-in.wav", "redirected.wav", "piped-out.wav", "both.wav", "pipe.wav"}) {
        EXPECT_EQ(bytesOf(name), bytesOf("file.wav")) << name;
    }
    // The summary moves to standard error when the audio takes standard output.
    ASSERT_EQ(shell(path("in.wav") + " - --format flac 2>" + path("summary.txt") + " >" + path("out.flac")),
              0);
    EXPECT_EQ(formatOf(path("out.flac")), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_NE(bytesOf("summary.txt").find("loudness"), std::string::npos);
    // A render that fails sends nothing.
    EXPECT_EQ(shell(path("missing.wav") + " - --format wav 2>/dev/null >" + path("nothing.wav")), 1);
    EXPECT_EQ(bytesOf("nothing.wav"), "");
}

TEST_F(RenderTest, ProgressIsLiveOnATerminalAndAbsentOtherwise)
{
    writeAudio("in.wav", material(2, 6 * 48000, 87), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // On a terminal (script gives it one): position, elapsed, time left, speed.
    const std::string program = BRINKWALL_RENDER;
    const auto onTerminal = [&](const std::string& arguments, const std::string& typescript) {
        return std::system(
            ("script -qfec '" + program + " " + arguments + "' " + path(typescript) + " >/dev/null").c_str());
    };
    ASSERT_EQ(onTerminal(path("in.wav") + " " + path("out.wav"), "file.txt"), 0);
    const std::string file = bytesOf("file.txt");
    EXPECT_NE(file.find(" of 0:06  elapsed 0:0"), std::string::npos) << file;
    EXPECT_NE(file.find("  left "), std::string::npos) << file;
    EXPECT_NE(file.find("x  "), std::string::npos) << file;
    ASSERT_EQ(onTerminal("--quiet --force " + path("in.wav") + " " + path("out.wav"), "quiet.txt"), 0);
    EXPECT_EQ(bytesOf("quiet.txt").find("elapsed"), std::string::npos) << bytesOf("quiet.txt");
    ASSERT_EQ(shell("--force " + path("in.wav") + " " + path("out.wav") + " 2>" + path("plain.txt") +
                    " >/dev/null"),
              0);
    EXPECT_EQ(bytesOf("plain.txt").find("elapsed"), std::string::npos) << bytesOf("plain.txt");

    // A batch shows the frames of the files still running: while its one
    // file stalls half-way through a pipe, the line already moves.
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
    const std::string bytes = bytesOf("in.wav");
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(onTerminal("--format wav " + path("in.fifo") + " --out-dir " + path("o"), "batch.txt"));
    }
    const int writer = open(path("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    // Some of the file done, none of the files: "  48%  0 of 1 files  0:03
    // of audio  elapsed".
    const auto partly = [](const std::string& seen) {
        const std::string files = "%  0 of 1 files  ";
        for (auto at = seen.find(files); at != std::string::npos; at = seen.find(files, at + 1)) {
            if (at < 3 || at + files.size() + 14 > seen.size()) {
                continue;
            }
            const int percent = std::atoi(seen.substr(at - 3, 3).c_str());
            const std::string audio = seen.substr(at + files.size(), 8);
            if (percent > 0 && audio != "0:00 of " &&
                seen.compare(at + files.size() + 4, 10, " of audio ") == 0) {
                return true;
            }
        }
        return false;
    };
    bool live = false;
    for (int wait = 0; wait < 2000 && !live; ++wait) {
        live = partly(bytesOf("batch.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(live) << bytesOf("batch.txt");
    ASSERT_EQ(write(writer, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2),
              static_cast<ssize_t>(bytes.size() - bytes.size() / 2));
    close(writer);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(bytesOf("batch.txt").find("1 of 1 files"), std::string::npos);
}

TEST_F(RenderTest, HelpAndUsageErrorsAreOneVoice)
{
    const std::string program = BRINKWALL_RENDER;
    ASSERT_EQ(std::system((program + " --help >" + path("help.txt")).c_str()), 0);
    const std::string help = bytesOf("help.txt");
    EXPECT_EQ(help.find("Usage:"), help.rfind("Usage:")) << help;
    EXPECT_NE(help.find("brinkwall-render [options] INPUT OUTPUT"), std::string::npos) << help;
    // --align removes whatever latency the plug-in reports, as the man page says.
    const std::size_t align = help.find("--align");
    ASSERT_NE(align, std::string::npos) << help;
    EXPECT_NE(help.substr(align, help.find('\n', align) - align).find("plug-in's latency"), std::string::npos)
        << help;
    for (const char* wrong : {"--no-such-option", "--block", "--jobs many x.wav y.wav"}) {
        EXPECT_EQ(run(wrong), 2) << wrong;
        EXPECT_EQ(lastError.rfind("brinkwall-render: ", 0), 0u) << lastError;
        EXPECT_NE(lastError.find("(see --help)"), std::string::npos) << lastError;
    }
}

} // namespace
} // namespace brinkwall
