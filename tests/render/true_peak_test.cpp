// The renderer's true peak against a reference computed here the slow way:
// every sample interpolated at 64 points between samples through a long
// Kaiser-windowed sinc (1,025 taps), on signals where the truth is known or
// well defined by that reference.
#include "engine/rate_multiple.h"
#include "engine/stereo_processor.h"
#include "support/test_signal.h"
#include "tools/render/demo_signal.h"
#include "tools/render/true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

// Most tests here read a signal twice, through the meter and through the reference, and compare
// the two in decibels with 0.1 dB allowed. materials() supplies synthetic signals plus one run
// through the engine, each faded at both ends, and meterPeak() gives every reading a fresh meter.
// The reference works through 1,025 taps for each of 64 points per sample, so the signals are kept
// short.
constexpr double pi = 3.14159265358979323846;

// Power series of the modified Bessel function of order zero. Each term comes from the one before,
// so no factorial can overflow. At x = 14 the terms grow until k = 7, where the factor is (14 /
// 14) squared = 1, then shrink quickly, so 59 steps are ample.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The highest magnitude of one channel, oversampled 64 times.
double referencePeak(const std::vector<double>& x)
{
    constexpr int half = 512;
    constexpr int steps = 64;
    constexpr double beta = 14.0;
    const double norm = besselI0(beta);
    double highest = 0.0;
    const auto n = static_cast<long>(x.size());
    std::vector<double> taps(2 * half + 1);
    for (int k = 0; k < steps; ++k) {
        // The taps depend only on the fraction, so they are built once per k and reused for every
        // sample. At k = 0 the point falls on the sample itself, which keeps the plain sample peak
        // in the result.
        const double frac = static_cast<double>(k) / steps;
        for (int m = -half; m <= half; ++m) {
            const double t = static_cast<double>(m) - frac; // distance from the point
            // Dividing by half + 1 keeps r inside the window: the farthest tap, m = -512 with a
            // fraction of 63/64, gives 512.98 / 513, so the square root never sees a negative
            // number.
            const double r = t / (half + 1);
            const double window = std::fabs(r) < 1.0 ? besselI0(beta * std::sqrt(1.0 - r * r)) / norm : 0.0;
            taps[static_cast<std::size_t>(m + half)] =
                (t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t)) * window;
        }
        for (long i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int m = -half; m <= half; ++m) {
                const long j = i + m;
                // Samples beyond either end count as zero, so a signal that starts or stops
                // abruptly would ring here.
                if (j >= 0 && j < n) {
                    sum += x[static_cast<std::size_t>(j)] * taps[static_cast<std::size_t>(m + half)];
                }
            }
            highest = std::fabs(sum) > highest ? std::fabs(sum) : highest;
        }
    }
    return highest;
}

// 5 ms fades at both ends, so neither filter sees an edge the signal lacks.
void fade(std::vector<double>& x, int rate)
{
    // At 44,100 Hz this is 220 samples. The gain starts at 0, so the first and last samples become
    // zero. A signal shorter than two fades would have both gains applied where they overlap.
    const std::size_t n = static_cast<std::size_t>(rate / 200);
    for (std::size_t i = 0; i < n && i < x.size(); ++i) {
        const double g = 0.5 - 0.5 * std::cos(pi * static_cast<double>(i) / static_cast<double>(n));
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
}

double meterPeak(const std::vector<double>& mono, int rate)
{
    render::TruePeakMeter meter(1, rate);
    // In uneven pieces, as the render feeds it.
    for (std::size_t at = 0, n = 1; at < mono.size(); at += n, n = n * 7 % 5000 + 1) {
        // The pieces run 1, 8, 57, 400, 2801, 4608 and so on. Clamping the last one makes the step
        // land exactly on the end, which stops the loop.
        n = std::min(n, mono.size() - at);
        meter.add(mono.data() + at, n);
    }
    return meter.peak();
}

// Zero gives minus infinity, so silence has to be compared as a linear value.
double dB(double linear)
{
    return 20.0 * std::log10(linear);
}

struct Material {
    std::string name;
    std::vector<double> samples;
};

std::vector<Material> materials(int rate)
{
    const auto frames = static_cast<std::size_t>(rate / 20); // 50 ms
    std::vector<Material> all;
    const auto make = [&](const std::string& name, auto&& at) {
        Material m{name, std::vector<double>(frames)};
        for (std::size_t i = 0; i < frames; ++i) {
            m.samples[i] = at(static_cast<double>(i));
        }
        fade(m.samples, rate);
        all.push_back(std::move(m));
    };
    // The sine itself only reaches 0.7071 at the sample points, so the factor of root 2 puts every
    // sample at plus or minus 1 while the crest between them is 1.4142.
    make("sine at fs/4, 45 degrees, samples at full scale",
         [](double i) { return std::sqrt(2.0) * std::sin(pi / 2.0 * i + pi / 4.0); });
    for (double share : {0.88, 0.9, 0.92}) {
        make("sine at " + std::to_string(share) + " of Nyquist",
             [share](double i) { return std::sin(pi * share * i + 0.3); });
    }
    // About 1.4125. Half the sum of the two squares is -1, 0 or 1, so the samples before the fade
    // are -1.4125, 0 or 1.4125.
    const double over = std::pow(10.0, 3.0 / 20.0);
    make("two square waves 3 dB over full scale", [&](double i) {
        const double t = i / rate;
        return over * 0.5 *
               ((std::fmod(t * 997.0, 1.0) < 0.5 ? 1.0 : -1.0) +
                (std::fmod(t * 1499.0, 1.0) < 0.5 ? 1.0 : -1.0));
    });
    // What a clipper makes: the engine's output for broadband material far over.
    test::TestSignal noise(7);
    std::vector<double> hot(frames), clipped(frames), other(frames);
    for (double& v : hot) {
        v = 3.0 * (2.0 * noise.unit() - 1.0); // finite: the reference has no silence for NaN
    }
    StereoState state;
    processStereo(state, hot.data(), hot.data(), clipped.data(), other.data(),
                  static_cast<std::int32_t>(frames), rateMultipleFor(static_cast<float>(rate)));
    // Faded after the engine, so the clipped samples inside the fades are scaled down and only the
    // middle keeps its full level.
    fade(clipped, rate);
    all.push_back({"broadband noise clipped hard", clipped});
    return all;
}

TEST(TruePeak, WithinATenthOfADecibelOfALongFilterAt64Times)
{
    for (int rate : {44100, 48000, 96000}) {
        for (const Material& m : materials(rate)) {
            const double truth = dB(referencePeak(m.samples));
            const double read = dB(meterPeak(m.samples, rate));
            EXPECT_NEAR(read, truth, 0.1) << m.name << " at " << rate << " Hz";
        }
    }
    // Where the truth is known exactly.
    const std::vector<Material> at48k = materials(48000);
    // Index 0 relies on materials() making the fs/4 sine first. Its crest is 20 log10(1.4142) =
    // 3.0103 dB, and the 40 ms between the fades keep that level.
    EXPECT_NEAR(dB(meterPeak(at48k[0].samples, 48000)), 3.0103, 0.1);
}

// The ideal band-limited reconstruction of a finite stream (silence before
// and after, as the meter sees it) at `factor` points per sample: the
// spectrum of the zero-padded stream, zero-padded, exact for a band-limited
// signal and free of any filter's transition band.
void fourier(std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * pi / static_cast<double>(length);
        for (std::size_t i = 0; i < n; i += length) {
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

double idealPeak(const std::vector<double>& x, std::size_t factor)
{
    std::size_t n = 1;
    while (n < 4 * x.size()) {
        n <<= 1; // room for the sinc tails before the spectrum wraps around
    }
    std::vector<std::complex<double>> spectrum(n);
    for (std::size_t i = 0; i < x.size(); ++i) {
        spectrum[i + n / 4] = x[i];
    }
    fourier(spectrum, false);
    std::vector<std::complex<double>> padded(n * factor);
    for (std::size_t k = 0; k < n / 2; ++k) {
        padded[k] = spectrum[k];
        padded[n * factor - n / 2 + k] = spectrum[n / 2 + k];
    }
    // The Nyquist bin of a real signal belongs half to either side.
    padded[n / 2] = 0.5 * spectrum[n / 2];
    padded[n * factor - n / 2] = 0.5 * spectrum[n / 2];
    fourier(padded, true);
    double highest = 0.0;
    for (const std::complex<double>& v : padded) {
        highest = std::max(highest, std::fabs(v.real()) / static_cast<double>(n));
    }
    return highest;
}

TEST(TruePeak, WithinATenthOfADecibelOfTheIdealReconstructionAtEveryRate)
{
    for (int rate : {44100, 48000, 88200, 96000, 176400, 192000}) {
        for (const Material& m : materials(rate)) {
            const double ideal = dB(idealPeak(m.samples, 32));
            const double read = dB(meterPeak(m.samples, rate));
            EXPECT_NEAR(read, ideal, 0.1) << m.name << " at " << rate << " Hz";
            std::printf("%6d Hz  %-46s ideal %+7.3f dBTP, read %+7.3f\n", rate, m.name.c_str(), ideal, read);
        }
    }
}

TEST(TruePeak, TheDemosOutputIsReadTrue)
{
    const render::DemoSignal demo = render::makeDemoSignal();
    // The cap bounds the reference's cost: 48,000 frames already take about 3.1 billion
    // multiplications.
    const std::size_t frames = std::min<std::size_t>(demo.interleaved.size() / 2, 48000); // its first second
    std::vector<double> left(frames), right(frames), outL(frames), outR(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = demo.interleaved[2 * i];
        right[i] = demo.interleaved[2 * i + 1];
    }
    StereoState state;
    processStereo(state, left.data(), right.data(), outL.data(), outR.data(),
                  static_cast<std::int32_t>(frames), 1);
    fade(outL, demo.sampleRate);
    EXPECT_NEAR(dB(meterPeak(outL, demo.sampleRate)), dB(referencePeak(outL)), 0.1);
}

TEST(TruePeak, NonFiniteSamplesAreSilenceAndSilenceIsZero)
{
    EXPECT_EQ(meterPeak(std::vector<double>(1000, 0.0), 44100), 0.0);
    std::vector<double> x(2000, 0.0);
    x[500] = NAN;
    x[900] = INFINITY;
    x[1500] = 0.5;
    const double peak = meterPeak(x, 44100);
    EXPECT_TRUE(std::isfinite(peak));
    std::vector<double> asSilence = x;
    // The reference would carry a NaN or infinity into its sums, so it gets a copy with zeros in
    // those two places.
    asSilence[500] = asSilence[900] = 0.0;
    EXPECT_NEAR(dB(peak), dB(referencePeak(asSilence)), 0.1);
}

TEST(TruePeak, NeverBelowTheSamplePeakAndFiniteForAnyFiniteInput)
{
    const double largest = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        std::vector<double> samples;
        double samplePeak;
    };
    std::vector<double> extremes(4000, 0.0), alternating(4000), oneTiny(4000, 0.0), nearNyquist(4000);
    for (std::size_t i = 0; i < 4000; ++i) {
        extremes[i] = i % 7 == 0 ? largest : i % 5 == 0 ? -largest : 0.25;
        alternating[i] = i % 2 ? largest : -largest;
        nearNyquist[i] = std::sin(pi * 0.999 * static_cast<double>(i));
    }
    oneTiny[1000] = tiny;
    const Case cases[] = {{"samples at the largest double", extremes, largest},
                          {"alternating at the largest double", alternating, largest},
                          {"one subnormal sample", oneTiny, tiny},
                          {"a sine at 0.999 of Nyquist", nearNyquist, 1.0}};
    for (const Case& c : cases) {
        for (int rate : {44100, 96000, 192000}) {
            const double peak = meterPeak(c.samples, rate);
            EXPECT_TRUE(std::isfinite(peak)) << c.name << " at " << rate;
            double samplePeak = 0.0;
            for (double v : c.samples) {
                samplePeak = std::max(samplePeak, std::fabs(v));
            }
            EXPECT_GE(peak, samplePeak) << c.name << " at " << rate;
        }
    }
}

// Past 2x, a stretch is oversampled only when the bound says a point of it
// could pass the highest so far. The proven bound must leave every figure
// the bits of oversampling everything; bounds that forget how far a point
// can rise above the line between the 2x points around it must change a
// figure. Between 2x points a smooth peak rises about 1/8 of its second
// difference above that line: the proven curvature is near 0.3.
TEST(TruePeak, OnlyAProvenBoundSkipsOversampling)
{
    const auto read = [](const std::vector<double>& x, double curvature) {
        render::TruePeakMeter meter(1, 48000);
        if (curvature >= 0.0) {
            meter.setGain(curvature);
        }
        meter.add(x.data(), x.size());
        return meter.peak();
    };
    constexpr double everything = std::numeric_limits<double>::max(); // no curved stretch passes
    const double proven = render::TruePeakMeter(1, 48000).gain();
    EXPECT_GT(proven, 0.125);
    EXPECT_LT(proven, 0.5);
    std::vector<std::vector<double>> table;
    for (const Material& m : materials(48000)) {
        table.push_back(m.samples);
    }
    // A smooth peak at a tenth of the Nyquist frequency, midway between two
    // 2x points, then at a sample a peak just below it.
    std::vector<double> burst(20000, 0.0);
    for (int n = -40; n <= 40; ++n) {
        const double t = n - 0.25;
        burst[static_cast<std::size_t>(10000 + n)] =
            (0.5 + 0.5 * std::cos(pi * t / 41.0)) * std::cos(pi * 0.1 * t);
    }
    const double burstPeak = read(burst, everything);
    burst[100] = burstPeak * (1.0 - 0x1p-30);
    table.push_back(burst);
    for (const std::vector<double>& x : table) {
        EXPECT_EQ(read(x, -1.0), read(x, everything));
    }
    EXPECT_EQ(read(burst, proven), burstPeak);
    for (double flawed : {0.0, proven / 4.0}) {
        EXPECT_LT(read(burst, flawed), burstPeak) << flawed;
    }
}

TEST(TruePeak, TheFactorFollowsTheRate)
{
    const std::pair<int, int> cases[] = {{44100, 16}, {48000, 16},  {88200, 16},
                                         {96000, 16}, {176400, 16}, {384000, 16}};
    for (const auto& [rate, factor] : cases) {
        EXPECT_EQ(render::truePeakFactor(rate), factor) << rate;
    }
}

} // namespace
} // namespace brinkwall
