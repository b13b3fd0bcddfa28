// The renderer's loudness figures against the minimum-requirement signals of
// EBU Tech 3341 (loudness) and Tech 3342 (loudness range), synthesised here
// from their published descriptions, within the tolerances those documents
// give; the range against ffmpeg's meter on a decaying chord and steady
// music; and the summary's shares.
#include "tools/render/loudness.h"
#include "tools/render/summary.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace brinkwall::render {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int rate = 48000;

// A stereo 1 kHz sine in segments of (seconds, dBFS), the documents' test
// signals; the phase runs on across segments.
std::vector<double> toneSegments(const std::vector<std::pair<double, double>>& segments)
{
    std::vector<double> interleaved;
    std::size_t n = 0;
    for (const auto& segment : segments) {
        const double amplitude = std::pow(10.0, segment.second / 20.0);
        const auto frames = static_cast<std::size_t>(std::llround(segment.first * rate));
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double x = amplitude * std::sin(2.0 * pi * 1000.0 * static_cast<double>(n) / rate);
            interleaved.push_back(x);
            interleaved.push_back(x);
        }
    }
    return interleaved;
}

LoudnessFigures measure(const std::vector<double>& interleaved)
{
    LoudnessMeter meter(2, rate);
    // In odd pieces, as a render hands them over.
    for (std::size_t at = 0; at < interleaved.size() / 2;) {
        const std::size_t piece = std::min<std::size_t>(7919, interleaved.size() / 2 - at);
        meter.add(interleaved.data() + 2 * at, piece);
        at += piece;
    }
    return meter.figures();
}

TEST(Loudness, Tech3341MinimumRequirementSignals)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> segments;
        double integrated; // LUFS, within 0.1
    };
    const Case cases[] = {
        {"case 1", {{20, -23}}, -23.0},
        {"case 2", {{20, -33}}, -33.0},
        {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    for (const Case& c : cases) {
        const LoudnessFigures f = measure(toneSegments(c.segments));
        EXPECT_NEAR(f.integrated, c.integrated, 0.1) << c.name;
    }
    // Short-term: 20 periods of 1.34 s at -20 dBFS and 1.66 s at -30, so
    // every 3 s window reads -23.0 LUFS (case 9).
    std::vector<std::pair<double, double>> bursts;
    for (int k = 0; k < 20; ++k) {
        bursts.push_back({1.34, -20});
        bursts.push_back({1.66, -30});
    }
    EXPECT_NEAR(measure(toneSegments(bursts)).shortTermMax, -23.0, 0.1);
    EXPECT_NEAR(measure(toneSegments({{20, -23}})).shortTermMax, -23.0, 0.1);
}

TEST(Loudness, Tech3342MinimumRequirementSignals)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> segments;
        double range; // LU, within 1
    };
    const Case cases[] = {
        {"case 1", {{20, -20}, {20, -30}}, 10.0},
        {"case 2", {{20, -20}, {20, -15}}, 5.0},
        {"case 3", {{20, -40}, {20, -20}}, 20.0},
        {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    for (const Case& c : cases) {
        const double range = measure(toneSegments(c.segments)).range;
        EXPECT_NEAR(range, c.range, 1.0) << c.name;
        std::printf("EBU Tech 3342 %s: %.2f LU (expected %.0f +- 1)\n", c.name, range, c.range);
    }
}

TEST(Loudness, NoRangeWhereTooLittleIsGatedIn)
{
    // Silence, shorter than one 3 s window, or below the absolute gate.
    const std::vector<std::vector<double>> signals = {std::vector<double>(2 * 10 * rate, 0.0),
                                                      toneSegments({{2.9, -20}}), toneSegments({{10, -80}})};
    for (const auto& signal : signals) {
        const double range = measure(signal).range;
        EXPECT_FALSE(std::isfinite(range)) << range;
    }
    EXPECT_FALSE(std::isfinite(loudnessRange({})));
    EXPECT_EQ(loudnessRange({-20.0}), 0.0);
    // The relative gate drops what is 20 LU below the rest.
    EXPECT_EQ(loudnessRange({-10.0, -10.0, -10.0, -10.0, -10.0, -10.0, -10.0, -10.0, -10.0, -60.0}), 0.0);
}

// Two signals a mastering engineer meets, written as WAV for ffmpeg.
struct Material {
    const char* name;
    std::vector<double> interleaved;
};

std::vector<Material> music()
{
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    std::vector<double> decaying, steady;
    // A chord struck and dying away, about 5 dB a second, over 8 s.
    for (std::size_t i = 0; i < 8 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0.0;
        for (double f : chord) {
            x += std::sin(2.0 * pi * f * t);
        }
        x *= 0.2 * std::exp(-t * 0.6);
        decaying.push_back(x);
        decaying.push_back(0.9 * x);
    }
    // 30 s of the chord whose level breathes by a few dB, as a mix does.
    for (std::size_t i = 0; i < 30 * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0.0;
        for (double f : chord) {
            x += std::sin(2.0 * pi * f * t);
        }
        x *= 0.1 * (1.0 + 0.5 * std::sin(2.0 * pi * 0.13 * t)) * (1.0 + 0.3 * std::sin(2.0 * pi * 1.1 * t));
        steady.push_back(x);
        steady.push_back(x);
    }
    return {{"decaying chord", decaying}, {"steady music", steady}};
}

// ffmpeg's loudness range of the file, or NaN where ffmpeg is not there.
double ffmpegRange(const std::string& file)
{
    const std::string command =
        "ffmpeg -hide_banner -nostats -i '" + file + "' -af ebur128 -f null - 2>&1 | grep 'LRA:' | tail -1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return std::nan("");
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    double range = std::nan("");
    return got && std::sscanf(line, " LRA: %lf", &range) == 1 ? range : std::nan("");
}

TEST(Loudness, RangeAgreesWithFfmpegOnMusic)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no ffmpeg here";
    }
    char folder[] = "/tmp/brinkwall-loudness-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const Material& m : music()) {
        const std::string file = std::string(folder) + "/music.wav";
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        sf_writef_double(out, m.interleaved.data(), static_cast<sf_count_t>(m.interleaved.size() / 2));
        sf_close(out);
        const double ours = measure(m.interleaved).range;
        const double theirs = ffmpegRange(file);
        std::printf("%s: loudness range %.2f LU, ffmpeg %.1f LU\n", m.name, ours, theirs);
        ASSERT_TRUE(std::isfinite(theirs)) << m.name;
        // ffmpeg prints one decimal and reads its short-term series a little
        // differently at the edges.
        EXPECT_NEAR(ours, theirs, 0.5) << m.name;
        std::remove(file.c_str());
    }
    rmdir(folder);
}

TEST(Summary, ASharePrintsAsNothingOrAllOnlyWhenItIs)
{
    struct Case {
        std::int64_t part, whole;
        const char* text;
    };
    const Case cases[] = {{0, 1000, "0.0 %"},
                          {1, 100000000, "<0.1 %"},
                          {1, 2000, "0.1 %"},
                          {1, 3, "33.3 %"},
                          {999, 1000, "99.9 %"},
                          {99999999, 100000000, ">99.9 %"},
                          {100000000, 100000000, "100.0 %"},
                          {0, 0, "0.0 %"}};
    for (const Case& c : cases) {
        EXPECT_EQ(shareText(c.part, c.whole), c.text) << c.part << " of " << c.whole;
    }
}

} // namespace
} // namespace brinkwall::render
