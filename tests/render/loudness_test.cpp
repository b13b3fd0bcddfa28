// The renderer's loudness figures: bit for bit those of libebur128 (the
// meter it used before) over a table of materials, rates and ways of
// feeding; against the minimum-requirement signals of EBU Tech 3341
// (loudness) and Tech 3342 (loudness range), synthesised here from their
// published descriptions, within the tolerances those documents give; the
// range against ffmpeg's meter on a decaying chord and steady music; and the
// summary's shares and ceiling.
#include "engine/channel_clipper.h"
#include "tools/render/levels.h"
#include "tools/render/loudness.h"
#include "tools/render/summary.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// The renderer's figures as libebur128 1.2 gave them: one meter for the
// loudness, fed in pieces that end on every rate/10 frames (short-term read
// there from 3 s on), NaN and infinities as silence; one 4-times true-peak
// meter per channel.
LoudnessFigures oracle(const std::vector<double>& interleaved, int channels, int sampleRate,
                       std::size_t feedPiece)
{
    const auto free = [](ebur128_state* s) { ebur128_destroy(&s); };
    std::unique_ptr<ebur128_state, decltype(free)> st(
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                     EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK),
        free);
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = interleaved.size() / width;
    const std::size_t every = static_cast<std::size_t>(sampleRate / 10);
    std::size_t untilPoll = every, fed = 0;
    std::vector<double> shortTerms;
    LoudnessFigures f = silentFigures();
    for (std::size_t at = 0; at < frames;) {
        const std::size_t given = std::min(feedPiece, frames - at);
        for (std::size_t done = 0; done < given;) {
            const std::size_t n = std::min(given - done, untilPoll);
            std::vector<double> piece(interleaved.begin() + static_cast<std::ptrdiff_t>((at + done) * width),
                                      interleaved.begin() +
                                          static_cast<std::ptrdiff_t>((at + done + n) * width));
            for (double& v : piece) {
                f.nonFinite += std::isfinite(v) ? 0 : 1;
                v = std::isfinite(v) ? v : 0.0;
            }
            ebur128_add_frames_double(st.get(), piece.data(), n);
            done += n;
            untilPoll -= n;
            fed += n;
            if (untilPoll == 0) {
                untilPoll = every;
                if (fed >= 30 * every) {
                    double s = 0.0;
                    const bool ok = ebur128_loudness_shortterm(st.get(), &s) == EBUR128_SUCCESS;
                    shortTerms.push_back(ok && std::isfinite(s) ? s
                                                                : -std::numeric_limits<double>::infinity());
                    f.shortTermMax = shortTerms.back() > f.shortTermMax ? shortTerms.back() : f.shortTermMax;
                }
            }
        }
        at += given;
    }
    double integrated = 0.0;
    if (ebur128_loudness_global(st.get(), &integrated) == EBUR128_SUCCESS && std::isfinite(integrated)) {
        f.integrated = integrated;
    }
    f.range = std::isfinite(f.integrated) ? loudnessRange(shortTerms) : f.range;
    for (int c = 0; c < channels; ++c) {
        double peak = 0.0;
        ebur128_sample_peak(st.get(), static_cast<unsigned>(c), &peak);
        f.samplePeak = std::max(f.samplePeak, peak);
        std::unique_ptr<ebur128_state, decltype(free)> tp(
            ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK), free);
        std::vector<double> one(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = interleaved[i * width + static_cast<std::size_t>(c)];
            one[i] = std::isfinite(v) ? v : 0.0;
        }
        for (std::size_t at = 0; at < frames; at += feedPiece) {
            ebur128_add_frames_double(tp.get(), one.data() + at, std::min(feedPiece, frames - at));
        }
        ebur128_true_peak(tp.get(), 0, &peak);
        f.bs1770TruePeak = std::max(f.bs1770TruePeak, peak);
    }
    return f;
}

// The same through the renderer's meters, fed as the stream meter feeds
// them (interleaved for the loudness, one channel each for the peaks).
LoudnessFigures ours(const std::vector<double>& interleaved, int channels, int sampleRate,
                     std::size_t feedPiece, double peakGain = 0.0)
{
    LoudnessMeter meter(channels, sampleRate);
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = interleaved.size() / width;
    for (std::size_t at = 0; at < frames; at += feedPiece) {
        meter.add(interleaved.data() + at * width, std::min(feedPiece, frames - at));
    }
    LoudnessFigures f = meter.figures();
    for (std::size_t c = 0; c < width; ++c) {
        Bs1770PeakMeter peaks(sampleRate);
        if (peakGain > 0.0) {
            peaks.setGain(peakGain);
        }
        std::vector<double> one(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            one[i] = interleaved[i * width + c];
        }
        for (std::size_t at = 0; at < frames; at += feedPiece) {
            peaks.add(one.data() + at, std::min(feedPiece, frames - at));
        }
        f.bs1770TruePeak = std::max(f.bs1770TruePeak, peaks.peak());
    }
    return f;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// On x86-64 the oracle's library is built as the meter is (SSE2, no fused
// multiply-adds, flushing to zero in its filters), and every figure must be
// its bits. Debian builds it for ARM with GCC's default contraction into
// fused multiply-adds, which the meter (like all of this code) never uses:
// there the figures can differ in their last bits (a few 1e-11 LU at
// 192 kHz, where the filter's poles sit closest to 1), and no more.
#if defined(__x86_64__)
constexpr bool exactOracle = true;
#else
constexpr bool exactOracle = false;
#endif

bool same(double want, double got, double within)
{
    if (exactOracle || !std::isfinite(want)) {
        return sameBits(want, got);
    }
    return std::fabs(want - got) <= within * std::max(1.0, std::fabs(want));
}

// Every figure the report prints, compared as bits.
void expectSame(const LoudnessFigures& want, const LoudnessFigures& got, const std::string& what)
{
    EXPECT_TRUE(same(want.integrated, got.integrated, 1e-9))
        << what << ": integrated " << want.integrated << " vs " << got.integrated;
    EXPECT_TRUE(same(want.range, got.range, 1e-9)) << what << ": range " << want.range << " vs " << got.range;
    EXPECT_TRUE(same(want.shortTermMax, got.shortTermMax, 1e-9))
        << what << ": short-term " << want.shortTermMax << " vs " << got.shortTermMax;
    EXPECT_TRUE(sameBits(want.samplePeak, got.samplePeak)) << what << ": sample peak";
    if (!exactOracle && want.samplePeak < 0x1p-126) {
        // Samples below the smallest normal float, which the oracle built
        // there interpolates and the meter takes as zero, as on x86-64.
        EXPECT_LE(got.bs1770TruePeak, want.bs1770TruePeak) << what << ": BS.1770 true peak";
        EXPECT_GE(got.bs1770TruePeak, got.samplePeak) << what << ": BS.1770 true peak";
    } else {
        // A float's rounding of a sum whose last bits differ.
        EXPECT_TRUE(same(want.bs1770TruePeak, got.bs1770TruePeak, 1e-7))
            << what << ": BS.1770 true peak " << want.bs1770TruePeak << " vs " << got.bs1770TruePeak;
    }
    EXPECT_EQ(want.nonFinite, got.nonFinite) << what;
}

// Deterministic noise in [-1, 1).
struct Noise {
    std::uint64_t state;
    double next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-52 - 1.0;
    }
};

struct Stream {
    std::string name;
    int channels;
    int sampleRate;
    std::vector<double> interleaved;
};

// A tone of `seconds` at `dB` (peak), `frequency` Hz; `right` scales the
// second channel.
Stream tone(const std::string& name, int sampleRate, double seconds, double frequency, double dB,
            double right = 1.0, int channels = 2)
{
    Stream c{name, channels, sampleRate, {}};
    const double amplitude = std::pow(10.0, dB / 20.0);
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    for (std::size_t i = 0; i < frames; ++i) {
        const double x =
            amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / sampleRate + 0.1);
        c.interleaved.push_back(x);
        if (channels == 2) {
            c.interleaved.push_back(right * x);
        }
    }
    return c;
}

std::vector<Stream> materials()
{
    std::vector<Stream> all;
    for (int r : {44100, 48000, 88200, 96000, 192000}) {
        all.push_back(tone("1 kHz at -23 dBFS", r, 7.3, 1000.0, -23.0));
        all.push_back(tone("5 kHz at 0 dBFS, right at half", r, 4.0, 5000.0, 0.0, 0.5));
    }
    // Rates whose 100 ms is not a whole number of frames, or whose tenth
    // libebur128 rounds up (its blocks and the readings then part).
    // (25 Hz: there libebur128's 3 s history is shorter than its 3 s window,
    // and it gives no short-term loudness at all. At 16 and 17 Hz its own
    // true-peak meter reads out of bounds, so the oracle stops at 18.)
    for (int r : {18, 25, 150, 8000, 11025, 22050, 32000, 44105, 176400, 384000}) {
        all.push_back(tone("997 Hz at -12 dBFS", r, 6.7, 997.0 * r / 48000.0, -12.0));
    }
    all.push_back({"silence", 2, 48000, std::vector<double>(2 * 48000 * 5, 0.0)});
    all.push_back({"nothing", 2, 48000, {}});
    all.push_back(tone("one frame", 48000, 1.0 / 48000, 1000.0, -3.0));
    all.push_back(tone("399 ms", 48000, 0.399, 1000.0, -3.0));
    all.push_back(tone("400 ms", 48000, 0.4, 1000.0, -3.0));
    all.push_back(tone("2.9 s", 48000, 2.9, 1000.0, -3.0));
    all.push_back(tone("3 s", 48000, 3.0, 1000.0, -3.0));
    all.push_back(tone("mono", 48000, 6.5, 440.0, -6.0, 1.0, 1));
    all.push_back(tone("mono as stereo, right a hair lower", 44100, 6.5, 440.0, -6.0, 0.999));
    all.push_back(tone("left only", 48000, 5.0, 440.0, -6.0, 0.0));
    // Near the absolute gate: a tone whose blocks sit at about -70 LUFS.
    for (double dB : {-69.2, -69.3, -69.4}) {
        all.push_back(tone("1 kHz at " + std::to_string(dB) + " dBFS", 48000, 5.0, 1000.0, dB));
    }
    {
        // The relative gate: loud, then 30 dB down, then silence, in turns.
        Stream c{"loud, quiet and silent in turns", 2, 48000, {}};
        Noise n{42};
        for (int part = 0; part < 12; ++part) {
            const double gain = part % 3 == 0   ? 0.5
                                : part % 3 == 1 ? 0.5 * std::pow(10.0, -30.0 / 20.0)
                                                : 0.0;
            for (int i = 0; i < 48000 * 7 / 10; ++i) {
                c.interleaved.push_back(gain * n.next());
                c.interleaved.push_back(gain * n.next());
            }
        }
        all.push_back(c);
    }
    {
        Stream c{"white noise, 20 s", 2, 48000, {}};
        Noise n{7};
        for (int i = 0; i < 2 * 48000 * 20; ++i) {
            c.interleaved.push_back(0.7 * n.next());
        }
        all.push_back(c);
    }
    {
        // A sine at 3 times full scale, clipped hard at full scale.
        Stream c = tone("clipped hot sine", 48000, 5.0, 997.0, 9.54);
        for (double& v : c.interleaved) {
            v = std::max(-1.0, std::min(1.0, v));
        }
        all.push_back(c);
    }
    {
        Stream c = tone("NaN and infinities", 48000, 5.0, 2000.0, -10.0);
        for (std::size_t i = 17; i < c.interleaved.size(); i += 40009) {
            c.interleaved[i] = i % 3 == 0 ? std::nan("") : i % 3 == 1 ? INFINITY : -INFINITY;
        }
        all.push_back(c);
    }
    {
        // Far below anything audible, where the filters' results run into
        // subnormal numbers; and the largest values a double file holds.
        Stream c = tone("1e-300 and below", 48000, 4.0, 1000.0, -6000.0);
        c.interleaved.resize(c.interleaved.size() + 2 * 48000, 0.0);
        all.push_back(c);
        all.push_back(tone("1e-160", 48000, 4.0, 1000.0, -3200.0));
        all.push_back(tone("near float's smallest", 48000, 4.0, 1000.0, -760.0));
        // A quarter of the rate: samples at 0.707 of the peak between them,
        // where the BS.1770 meter's floats are subnormal or normal.
        for (double dB : {-760.0, -750.0, -3.0}) {
            Stream q = tone("fs/4 at " + std::to_string(dB) + " dBFS", 48000, 1.0, 12000.0, dB);
            for (std::size_t i = 0; i < q.interleaved.size() / 2; ++i) {
                q.interleaved[2 * i] = q.interleaved[2 * i + 1] =
                    std::pow(10.0, dB / 20.0) * std::sin(pi / 2.0 * static_cast<double>(i) + pi / 4.0);
            }
            all.push_back(q);
        }
        all.push_back(tone("1e300", 48000, 4.0, 1000.0, 6000.0));
    }
    return all;
}

TEST(Loudness, EveryFigureIsLibebur128sBitForBit)
{
    for (const Stream& c : materials()) {
        for (std::size_t piece : {std::size_t{16384}, std::size_t{7919}, std::size_t{1}}) {
            if (piece == 1 && c.interleaved.size() > 2u * 48000 * 6) {
                continue; // a frame at a time: the short materials suffice
            }
            const std::string what =
                c.name + " at " + std::to_string(c.sampleRate) + " Hz, pieces of " + std::to_string(piece);
            expectSame(oracle(c.interleaved, c.channels, c.sampleRate, piece),
                       ours(c.interleaved, c.channels, c.sampleRate, piece), what);
        }
    }
}

TEST(Loudness, RefusesWhatItCannotMeasure)
{
    EXPECT_THROW(LoudnessMeter(0, 48000), std::exception);
    EXPECT_THROW(LoudnessMeter(3, 48000), std::exception);
    EXPECT_THROW(LoudnessMeter(2, 15), std::exception);
    EXPECT_THROW(LoudnessMeter(2, 2822401), std::exception);
    EXPECT_THROW(Bs1770PeakMeter(15), std::exception);
    EXPECT_NO_THROW(LoudnessMeter(2, 2822400));
    // The lowest rate measures (where libebur128's true peak did not).
    const Stream low = tone("16 Hz", 16, 10.0, 3.0, -6.0);
    LoudnessMeter meter(2, 16);
    meter.add(low.interleaved.data(), low.interleaved.size() / 2);
    EXPECT_NEAR(meter.figures().samplePeak, std::pow(10.0, -6.0 / 20.0), 0.05);
    Bs1770PeakMeter peaks(16);
    peaks.add(low.interleaved.data(), low.interleaved.size() / 2);
    EXPECT_GE(peaks.peak(), meter.figures().samplePeak);
}

// A stretch is interpolated only where its largest sample times the phases'
// largest sum of coefficient magnitudes could pass the peak so far. Material
// that sets a peak first, then one between samples that stand lower: a
// bound that takes the samples for the peak (gain 1), or that shaves the
// sum by a thousandth, misses the second; the sum itself does not.
TEST(Bs1770TruePeak, OnlyAProvenBoundSkipsInterpolation)
{
    constexpr int r = 48000;
    Bs1770PeakMeter probe(r);
    const double gain = probe.gain();
    EXPECT_GT(gain, 1.0);
    // The worst input for the phase of the largest sum: each sample the
    // sign of the coefficient that weighs it (the filter is the 49-tap
    // Hann-windowed sinc of BS.1770's annex, 4 phases).
    std::vector<double> worst;
    double best = 0.0;
    for (int f = 1; f < 4; ++f) {
        std::vector<double> x(32, 0.0);
        for (int j = f; j < 49; j += 4) {
            const double m = j - 24.0;
            const double c =
                std::sin(m * pi / 4.0) / (m * pi / 4.0) * 0.5 * (1.0 - std::cos(2.0 * pi * j / 48.0));
            x[static_cast<std::size_t>(20 - j / 4)] = c < 0.0 ? -1.0 : 1.0;
        }
        Bs1770PeakMeter m(r);
        m.add(x.data(), x.size());
        if (m.peak() > best) {
            best = m.peak();
            worst = x;
        }
    }
    EXPECT_GT(best, gain * 0.999) << "the sign pattern reaches the bound";
    EXPECT_LE(best, gain * (1.0 + 1e-6));

    // First a peak of `first` at a sample, then the worst pattern at a level
    // whose interpolation passes it only just.
    const double first = 0.9;
    const double level = first / best * 1.0005;
    std::vector<double> mono(4096, 0.0);
    mono[100] = first;
    for (std::size_t i = 0; i < worst.size(); ++i) {
        mono[2000 + i] = level * worst[i];
    }
    std::vector<double> stereo;
    for (double v : mono) {
        stereo.push_back(v);
        stereo.push_back(0.0);
    }
    const LoudnessFigures want = oracle(stereo, 2, r, 4096);
    EXPECT_GT(want.bs1770TruePeak, first);
    EXPECT_TRUE(sameBits(ours(stereo, 2, r, 4096).bs1770TruePeak, want.bs1770TruePeak));
    for (double flawed : {1.0, gain * 0.999}) {
        EXPECT_FALSE(sameBits(ours(stereo, 2, r, 4096, flawed).bs1770TruePeak, want.bs1770TruePeak))
            << "gain " << flawed;
    }
}

// libebur128 rounds the samples to floats with flush to zero set: samples
// below the smallest normal float are zero to its interpolator, so where
// every sample is, the figure is the sample peak, however high the peak
// between them would be, on every processor. A quarter of the rate at
// pi/4: the samples are 0.707 of the peak between them.
TEST(Bs1770TruePeak, SubnormalSamplesInterpolatedAsZeroOnEveryProcessor)
{
    constexpr int r = 48000;
    struct Case {
        double amplitude; // the peak between the samples
        bool flushed;     // every sample below the smallest normal float
    };
    const Case cases[] = {{1e-39, true}, {1.5e-38, true}, {2e-38, false}};
    for (const Case& c : cases) {
        std::vector<double> stereo;
        double samplePeak = 0.0;
        for (int i = 0; i < 4800; ++i) {
            const double x = static_cast<float>(c.amplitude * std::sin(pi / 2.0 * i + pi / 4.0));
            samplePeak = std::max(samplePeak, std::fabs(x));
            stereo.push_back(x);
            stereo.push_back(x);
        }
        ASSERT_EQ(samplePeak < 0x1p-126, c.flushed) << c.amplitude;
        const double got = ours(stereo, 2, r, 4096).bs1770TruePeak;
        if (c.flushed) {
            EXPECT_TRUE(sameBits(got, samplePeak)) << c.amplitude << ": " << got << " vs " << samplePeak;
        } else {
            EXPECT_GT(got, 1.3 * samplePeak) << c.amplitude;
        }
        if (exactOracle) {
            const double want = oracle(stereo, 2, r, 4096).bs1770TruePeak;
            EXPECT_TRUE(sameBits(got, want)) << c.amplitude << ": " << got << " vs " << want;
        }
    }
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

// The ceiling is named as the engine holds it: the shortest text that
// reads back as its very bits, in the summary's line of the output peak.
TEST(Summary, NamesTheEnginesOwnCeiling)
{
    EXPECT_EQ(ceilingText(), "0.94");
    EXPECT_EQ(std::strtod(ceilingText().c_str(), nullptr), outputCeiling);
    std::FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    printSummary(text, FileOutcome{"in.wav", "out.wav", true, "", {}}, "", "");
    std::rewind(text);
    std::string printed;
    for (int c; (c = std::fgetc(text)) != EOF;) {
        printed += static_cast<char>(c);
    }
    std::fclose(text);
    EXPECT_NE(printed.find("(within the ceiling 0.94 = -0.5 dBFS)\n"), std::string::npos) << printed;
}

} // namespace
} // namespace brinkwall::render
