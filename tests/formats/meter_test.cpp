// The clip meters: the measuring part against a reference computed here from
// each block's input and output, and the readings the CLAP, VST 3 and LV2
// builds publish through the host seam, which must agree bit for bit.
#include "meters/clip_meter.h"
#include "meters/meter_kernel.h"
#include "product/meter_scale.h"
#include "product/metered_stereo.h"
#include "support/awkward_values.h"
#include "support/bits.h"
#include "support/formats.h"
#include "support/meter_readings.h"
#include "support/test_signal.h"

#include "engine/wide_kernel.h"
#include "interfaces/vst2_aeffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;
using test::bitsOf;

// --- the measuring part ---------------------------------------------------

template <typename Sample>
meter::ChannelTally referenceTally(const std::vector<Sample>& x, const std::vector<Sample>& y)
{
    meter::ChannelTally t;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double ay = std::fabs(static_cast<double>(y[i]));
        t.peak = ay > t.peak ? ay : t.peak;
        if (x[i] == x[i] && y[i] == y[i] && x[i] != y[i]) {
            ++t.changed;
            const double q = std::fabs(static_cast<double>(x[i])) / ay;
            t.ratio = q > t.ratio ? q : t.ratio;
        }
    }
    return t;
}

// Pairs that are equal, changed, not a number, zero, infinite or subnormal,
// in runs, at every length around the register widths.
template <typename Sample> void expectKernelsAgree()
{
    test::TestSignal signal(7);
    const Sample nan = std::numeric_limits<Sample>::quiet_NaN();
    const Sample special[] = {Sample(0),
                              Sample(-0.0),
                              nan,
                              std::numeric_limits<Sample>::infinity(),
                              std::numeric_limits<Sample>::denorm_min(),
                              Sample(0.94),
                              Sample(-3)};
    for (std::int32_t n = 0; n < 300; n += 1 + n / 8) {
        std::vector<Sample> x(static_cast<std::size_t>(n)), y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = static_cast<Sample>(signal.next());
            switch (signal.below(6)) {
            case 0:
            case 1:
            case 2:
                y[i] = x[i];
                break;
            case 3:
                y[i] = static_cast<Sample>(x[i] * 0.5);
                break;
            case 4:
                y[i] = special[signal.below(7)];
                break;
            default:
                x[i] = special[signal.below(7)];
                y[i] = static_cast<Sample>(signal.next());
                break;
            }
        }
        const meter::ChannelTally expected = referenceTally(x, y);
        std::vector<meter::Kernel<Sample>> kernels{meter::tallyBaseline};
#if defined(__SSE2__)
        if (wide::avx2Usable()) {
            kernels.push_back(meter::tallyAvx2);
        }
#endif
        for (const auto kernel : kernels) {
            meter::ChannelTally t;
            kernel(x.data(), y.data(), n, t);
            EXPECT_EQ(t.changed, expected.changed) << n;
            EXPECT_EQ(bitsOf(t.peak), bitsOf(expected.peak)) << n;
            EXPECT_EQ(bitsOf(t.ratio), bitsOf(expected.ratio)) << n;
        }
    }
}

TEST(ClipMeter, EveryKernelTalliesExactlyAsTheSampleBySampleReference)
{
    expectKernelsAgree<float>();
    expectKernelsAgree<double>();
}

// The metered instance, whose engine tallies as it writes, against the
// measurement read back from each block (the reference loop, then
// ClipMeter::measure on its input and output): every reading, bit for bit,
// after every block, with blocks of 1 to 4096 frames ending on, before and
// after the windows' ends, at rates whose windows are 1, 800, 4410 and
// 19200 frames, in place, apart, both outputs on one buffer and all four on
// one (where the host finds the right channel's output in both, which the
// meters read); meters switched off and on and the rate changed between
// blocks, where the meter starts again from an input of 0 while the engine
// holds the last one.
enum Layout { apart, inPlace, oneOutput, allOne };

template <typename Sample> void expectMeteredAsMeasured(double rate, Layout layout)
{
    test::TestSignal signal(static_cast<std::uint64_t>(rate) + static_cast<std::uint64_t>(layout));
    MeteredStereo metered;
    metered.stereo.stereo.leftJitter.state = 0x9E3779B9u;
    metered.stereo.stereo.rightJitter.state = 4294948829u;
    metered.setHostRate(rate);
    StereoState model = metered.stereo.stereo;
    const std::int32_t rateMultiple = metered.stereo.rateMultiple;
    ClipMeter meter;
    meter.setRate(rate);
    const std::uint32_t window = meter.window();
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t n = 1; n <= 40; ++n) {
        sizes.push_back(n);
    }
    for (const std::uint32_t n : {window - 1, window, window + 1, 2 * window - 3, 511u, 512u, 4095u, 4096u}) {
        sizes.push_back(n < 1 ? 1 : n > 4096 ? 4096 : n);
    }
    for (int round = 0; round < 3; ++round) {
        for (const std::uint32_t n : sizes) {
            std::vector<Sample> inL(n), inR(n), outL(n), outR(n), refL(n), refR(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                // Quiet material with loud stretches and the awkward values.
                const bool loud = signal.below(8) == 0;
                inL[i] = static_cast<Sample>(loud ? signal.next() : 0.5 * std::sin(0.02 * double(i)));
                inR[i] = layout == allOne ? inL[i]
                                          : static_cast<Sample>(loud ? signal.next() : signal.unit() - 0.5);
            }
            const auto count = static_cast<std::int32_t>(n);
            switch (layout) {
            case apart:
            case inPlace:
                processStereoReference(model, inL.data(), inR.data(), refL.data(), refR.data(), count,
                                       rateMultiple);
                meter.measure(inL.data(), inR.data(), refL.data(), refR.data(), n);
                if (layout == apart) {
                    metered.process(inL.data(), inR.data(), outL.data(), outR.data(), n);
                } else {
                    outL = inL;
                    outR = inR;
                    metered.process(outL.data(), outR.data(), outL.data(), outR.data(), n);
                }
                break;
            case oneOutput:
                processStereoReference(model, inL.data(), inR.data(), refL.data(), refL.data(), count,
                                       rateMultiple);
                meter.measure(inL.data(), inR.data(), refL.data(), refL.data(), n);
                metered.process(inL.data(), inR.data(), outL.data(), outL.data(), n);
                refR = refL;
                outR = outL;
                break;
            case allOne:
                refL = inL;
                processStereoReference(model, refL.data(), refL.data(), refL.data(), refL.data(), count,
                                       rateMultiple);
                meter.measure(inL.data(), inL.data(), refL.data(), refL.data(), n);
                outL = inL;
                metered.process(outL.data(), outL.data(), outL.data(), outL.data(), n);
                refR = refL;
                outR = outL;
                break;
            }
            const std::string where = "block of " + std::to_string(n) + " at " + std::to_string(rate) +
                                      " Hz, layout " + std::to_string(static_cast<int>(layout));
            for (std::uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(bitsOf(outL[i]), bitsOf(refL[i])) << where;
                ASSERT_EQ(bitsOf(outR[i]), bitsOf(refR[i])) << where;
            }
            for (int k = 0; k < meterCount; ++k) {
                ASSERT_EQ(bitsOf(metered.meter.reading(k)), bitsOf(meter.reading(k)))
                    << where << ", meter " << k;
            }
        }
        // Between rounds: the meters off for a block and on again, then the
        // same rate once more; each forgets the window and the input before.
        metered.setMetering(false);
        metered.setMetering(true);
        meter.reset();
        if (round == 1) {
            metered.setHostRate(rate);
            meter.setRate(rate);
        }
    }
}

TEST(ClipMeter, TheEnginesTallyReadsAsTheMeasurementOfEveryBlock)
{
    const IeeeDefaultMode mode;
    for (const double rate : {10.0, 8000.0, 44100.0, 192000.0}) {
        for (const Layout layout : {apart, inPlace, oneOutput, allOne}) {
            expectMeteredAsMeasured<float>(rate, layout);
            expectMeteredAsMeasured<double>(rate, layout);
        }
    }
}

TEST(ClipMeter, DecibelsFollowTheLibrarysLogarithmAndAreExactAtOne)
{
    EXPECT_EQ(bitsOf(decibels(1.0)), bitsOf(0.0));
    for (double v = 1.0e-300; v < 1.0e300; v *= 1.37) {
        const double expected = 20.0 * std::log10(v);
        EXPECT_NEAR(decibels(v), expected, 1e-12 * (1.0 + std::fabs(expected))) << v;
    }
}

TEST(ClipMeter, TheWindowIsATenthOfASecondOfFrames)
{
    const struct {
        double rate;
        std::uint32_t frames;
    } cases[] = {{44100.0, 4410},   {48000.0, 4800},  {22050.0, 2205},      {96000.0, 9600},
                 {192000.0, 19200}, {10.0, 1},        {9.99, 4410},         {0.0, 4410},
                 {-48000.0, 4410},  {1.0e9, 1000000}, {std::nan(""), 4410}, {HUGE_VAL, 1000000}};
    for (const auto& c : cases) {
        EXPECT_EQ(meterWindowFrames(c.rate), c.frames) << c.rate;
    }
}

TEST(ClipMeter, NormalisedValuesAndTextsRoundTripOnTheGrid)
{
    for (int k = 0; k < meterCount; ++k) {
        const product::MeterIdentity& m = product::meters[k];
        for (double v = m.minimum; v <= m.maximum; v += 0.3330078125) {
            const double grid = onMeterGrid(k, v);
            EXPECT_EQ(bitsOf(plainMeter(k, normalisedMeter(k, grid))), bitsOf(grid)) << m.symbol << " " << v;
        }
        EXPECT_EQ(plainMeter(k, -1.0), m.minimum);
        EXPECT_EQ(plainMeter(k, 2.0), m.maximum);
        EXPECT_EQ(plainMeter(k, std::nan("")), m.rest);
    }
    const struct {
        int meter;
        double value;
        const char* text;
    } texts[] = {{clippedMeter, 12.5, "12.50 %"},    {clippedMeter, 0.0009765625, "0.00 %"},
                 {clippedMeter, 250.0, "25.00 %"},   {reductionMeter, 3.25, "3.25 dB"},
                 {reductionMeter, 40.0, "12.00 dB"}, {peakMeter, -0.5419921875, "-0.54 dBFS"},
                 {peakMeter, -200.0, "-60.00 dBFS"}, {peakMeter, std::nan(""), "-60.00 dBFS"}};
    for (const auto& t : texts) {
        char text[32];
        ASSERT_TRUE(meterText(t.meter, t.value, text, sizeof text));
        EXPECT_STREQ(text, t.text);
    }
    char small[4];
    ASSERT_TRUE(meterText(clippedMeter, 12.5, small, sizeof small));
    EXPECT_STREQ(small, "12.");
    EXPECT_FALSE(meterText(clippedMeter, 12.5, small, 0));
}

// A host's text buffer holds `capacity` units with the terminator: the text
// is cut to fit and nothing is written past it, at one unit short of the
// text's length, its length, and one more (the classic off-by-one), in the
// host's units of either width.
template <typename Char> void checkMeterTextFitsEveryCapacity()
{
    const std::string full = "-0.54 dBFS";
    const std::size_t length = full.size();
    const Char guard = static_cast<Char>(0x5a);
    for (const std::size_t capacity : {std::size_t{1}, length - 1, length, length + 1, length + 2}) {
        Char text[16];
        for (Char& unit : text) {
            unit = guard;
        }
        ASSERT_TRUE(meterText(peakMeter, -0.5419921875, text, capacity)) << capacity;
        const std::size_t kept = capacity - 1 < length ? capacity - 1 : length;
        for (std::size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(text[i], static_cast<Char>(full[i])) << capacity << " at " << i;
        }
        EXPECT_EQ(text[kept], Char{}) << capacity;
        for (std::size_t i = kept + 1; i < sizeof text / sizeof text[0]; ++i) {
            EXPECT_EQ(text[i], guard) << "a write past the terminator at " << i << ", capacity " << capacity;
        }
    }
}

TEST(ClipMeter, TextFitsTheHostsBufferWithNothingWrittenPastIt)
{
    checkMeterTextFitsEveryCapacity<char>();
    checkMeterTextFitsEveryCapacity<char16_t>();
}

// A host may hand a conversion any double: every answer stays inside its
// range, beyond the range is its end, and not a number is the reading of
// silence.
TEST(ClipMeter, EveryConversionStaysInItsRangeWhateverTheValue)
{
    for (int k = 0; k < meterCount; ++k) {
        const product::MeterIdentity& m = product::meters[k];
        const auto textOf = [&](double value) {
            char text[32];
            EXPECT_TRUE(meterText(k, value, text, sizeof text));
            return std::string(text);
        };
        for (const double v : test::awkwardValues()) {
            const std::string what = std::string(m.symbol) + " of " + std::to_string(v);
            const double normalised = normalisedMeter(k, v);
            EXPECT_TRUE(normalised >= 0.0 && normalised <= 1.0 && !std::signbit(normalised))
                << what << " normalised to " << normalised;
            const double plain = plainMeter(k, v);
            EXPECT_TRUE(plain >= m.minimum && plain <= m.maximum) << what << " gave the plain " << plain;
            const std::string text = textOf(v);
            if (v != v) {
                EXPECT_EQ(bitsOf(normalised), bitsOf(normalisedMeter(k, m.rest))) << what;
                EXPECT_EQ(plain, m.rest) << what;
                EXPECT_EQ(text, textOf(m.rest)) << what;
            }
            if (v >= m.maximum) {
                EXPECT_EQ(normalised, 1.0) << what;
                EXPECT_EQ(text, textOf(m.maximum)) << what;
            }
            if (v <= m.minimum) {
                EXPECT_EQ(bitsOf(normalised), bitsOf(0.0)) << what;
                EXPECT_EQ(text, textOf(m.minimum)) << what;
            }
            if (v >= 1.0) {
                EXPECT_EQ(plain, m.maximum) << what;
            }
            if (v <= 0.0) {
                EXPECT_EQ(plain, m.minimum) << what;
            }
        }
    }
}

// --- the readings through every format --------------------------------------

std::vector<test::Format> meteredFormats()
{
    std::vector<test::Format> formats;
    for (const test::Format& f : test::builtFormats()) {
        if (f.meters) {
            formats.push_back(f);
        }
    }
    return formats;
}

struct Signal {
    const char* name;
    std::vector<float> left, right;
};

// Silence, a quiet sine (-18 dBFS), a hot one (6 dB over full scale), and a
// 20 ms burst of it in the third window of otherwise quiet material.
std::vector<Signal> knownSignals(double rate, std::size_t frames)
{
    const auto sine = [&](double amplitude, std::size_t i, double phase) {
        return static_cast<float>(
            amplitude * std::sin(6.283185307179586 * 997.0 * static_cast<double>(i) / rate + phase));
    };
    std::vector<Signal> signals{
        {"silence", {}, {}}, {"quiet sine", {}, {}}, {"hot sine", {}, {}}, {"burst", {}, {}}};
    const auto window = static_cast<std::size_t>(meterWindowFrames(rate));
    for (std::size_t i = 0; i < frames; ++i) {
        signals[0].left.push_back(0.0f);
        signals[0].right.push_back(0.0f);
        signals[1].left.push_back(sine(0.125, i, 0.0));
        signals[1].right.push_back(sine(0.125, i, 1.0));
        signals[2].left.push_back(sine(2.0, i, 0.0));
        signals[2].right.push_back(sine(2.0, i, 1.0));
        const bool inBurst = i >= 2 * window + 1000 && i < 2 * window + 1000 + window / 5;
        signals[3].left.push_back(sine(inBurst ? 2.0 : 0.125, i, 0.0));
        signals[3].right.push_back(sine(0.125, i, 1.0));
    }
    return signals;
}

// The meters' scales, chosen for a clipper: a full bar at a quarter of the
// samples changed or 12 dB off the deepest, and a peak meter's 60 dB.
constexpr double clippedTop = 25.0;
constexpr double reductionTop = 12.0;
constexpr double peakFloor = -60.0;

// The readings of the last complete window, computed here from the input and
// the output: output frame i follows input frame i - 1 (silence before).
test::MeterReadings referenceReadings(const Signal& in, const std::vector<float>& outLeft,
                                      const std::vector<float>& outRight, std::size_t done,
                                      std::size_t window, std::uint32_t& changed)
{
    test::MeterReadings r;
    changed = 0;
    if (done < window) {
        r.clipped = 0.0;
        r.reduction = 0.0;
        r.peak = peakFloor;
        return r;
    }
    const std::size_t end = done / window * window;
    double peak = 0.0, ratio = 1.0;
    for (const auto& [x, y] : {std::pair{&in.left, &outLeft}, std::pair{&in.right, &outRight}}) {
        for (std::size_t i = end - window; i < end; ++i) {
            const float before = i == 0 ? 0.0f : (*x)[i - 1];
            const float out = (*y)[i];
            peak = std::max(peak, std::fabs(static_cast<double>(out)));
            if (out != before) {
                ++changed;
                ratio = std::max(ratio, std::fabs(static_cast<double>(before)) /
                                            std::fabs(static_cast<double>(out)));
            }
        }
    }
    r.clipped = std::min(clippedTop, 100.0 * changed / (2.0 * static_cast<double>(window)));
    r.reduction = std::min(reductionTop, 20.0 * std::log10(ratio));
    r.peak = peak > 0.0 ? std::max(peakFloor, std::min(0.0, 20.0 * std::log10(peak))) : peakFloor;
    return r;
}

class FormatMeters : public testing::TestWithParam<test::Format> {};

TEST_P(FormatMeters, ReadingsFollowTheReferenceOnKnownSignals)
{
    const test::Format& format = GetParam();
    constexpr double rate = 48000.0;
    const std::size_t window = meterWindowFrames(rate);
    for (const Signal& signal : knownSignals(rate, 6 * window + 100)) {
        const auto effect = test::freshStarted(format, host::SampleSize::single, rate, 64);
        ASSERT_TRUE(effect);
        const std::size_t frames = signal.left.size();
        std::vector<float> inL = signal.left, inR = signal.right, outL(frames), outR(frames);
        std::vector<double> clippedAtWindow;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min<std::size_t>(64, frames - done);
            float* inputs[] = {inL.data() + done, inR.data() + done};
            float* outputs[] = {outL.data() + done, outR.data() + done};
            ASSERT_TRUE(effect->process(inputs, outputs, static_cast<std::int32_t>(n)));
            done += n;
            test::MeterReadings got;
            ASSERT_TRUE(test::readMeters(*effect, got));
            std::uint32_t changed = 0;
            const test::MeterReadings want = referenceReadings(signal, outL, outR, done, window, changed);
            const std::string where = std::string(signal.name) + " after " + std::to_string(done) + " frames";
            // The grid is 1/1024 of the unit; the clipped share is rounded up.
            if (changed == 0) {
                EXPECT_EQ(got.clipped, 0.0) << where;
            } else {
                EXPECT_GT(got.clipped, 0.0) << where;
                EXPECT_NEAR(got.clipped, want.clipped, 1.0 / 1024) << where;
            }
            EXPECT_NEAR(got.reduction, want.reduction, 1.0 / 2048 + 1e-9) << where;
            EXPECT_NEAR(got.peak, want.peak, 1.0 / 2048 + 1e-9) << where;
            if (done % window < 64) {
                clippedAtWindow.push_back(got.clipped);
            }
        }
        const std::string name = signal.name;
        test::MeterReadings last;
        ASSERT_TRUE(test::readMeters(*effect, last));
        if (name == "silence") {
            EXPECT_EQ(last.clipped, 0.0);
            EXPECT_EQ(last.reduction, 0.0);
            EXPECT_EQ(last.peak, peakFloor);
        } else if (name == "quiet sine") {
            EXPECT_EQ(last.clipped, 0.0);
            EXPECT_EQ(last.reduction, 0.0);
            EXPECT_NEAR(last.peak, 20.0 * std::log10(0.125), 0.01);
        } else if (name == "hot sine") {
            EXPECT_GT(last.clipped, 10.0);
            EXPECT_GT(last.reduction, 6.0);
            EXPECT_LT(last.peak, 20.0 * std::log10(0.9401));
        } else {
            // Seen in the reading of its window, the third (held until the
            // fourth ends), gone in the next.
            ASSERT_GE(clippedAtWindow.size(), 5u);
            EXPECT_EQ(clippedAtWindow[1], 0.0);
            EXPECT_GT(clippedAtWindow[2], 0.0);
            EXPECT_EQ(clippedAtWindow[3], 0.0);
        }
    }
}

// Audio that is not a number, infinite, huge or subnormal, in every
// channel and mixed: every reading a host can see stays inside its range.
TEST_P(FormatMeters, ReadingsStayInTheirRangesWhateverTheAudio)
{
    const test::Format& format = GetParam();
    const auto effect = test::freshStarted(format, host::SampleSize::single, 44100.0, 4410);
    ASSERT_TRUE(effect);
    // Narrowed as a host's float would hold them: beyond its range, infinite.
    std::vector<double> values;
    for (const double v : test::awkwardValues()) {
        values.push_back(std::fabs(v) > std::numeric_limits<float>::max() ? std::copysign(HUGE_VAL, v) : v);
    }
    std::vector<float> inL(4410), inR(4410), outL(4410), outR(4410);
    for (std::size_t round = 0; round < 2 * values.size(); ++round) {
        for (std::size_t i = 0; i < inL.size(); ++i) {
            // One value throughout, then every value in turn.
            const std::size_t pick = round < values.size() ? round : (i + round) % values.size();
            inL[i] = static_cast<float>(values[pick]);
            inR[i] = static_cast<float>(values[(pick + i) % values.size()]);
        }
        float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {outL.data(), outR.data()};
        ASSERT_TRUE(effect->process(inputs, outputs, 4410));
        test::MeterReadings r;
        ASSERT_TRUE(test::readMeters(*effect, r));
        for (int k = 0; k < meterCount; ++k) {
            const product::MeterIdentity& m = product::meters[k];
            EXPECT_TRUE(r[k] >= m.minimum && r[k] <= m.maximum)
                << m.symbol << " read " << r[k] << " after round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMeters, testing::ValuesIn(meteredFormats()), test::formatTestName);

// What a host sees of them, read from the plug-in's declarations: the three
// meters in the identity's order, names and ranges, and nothing else (LV2's
// and LADSPA's latency port reports latency, not a value to show); none through VST 2.4,
// which has no output values. Each build by its own identifier.
TEST(MeterOutputs, EveryBuildDeclaresTheThreeMetersAndNothingElse)
{
    char classId[33];
    std::snprintf(classId, sizeof classId, "%08X%08X%08X%08X", product::vst3ClassId[0],
                  product::vst3ClassId[1], product::vst3ClassId[2], product::vst3ClassId[3]);
    const std::string vst2Id = std::to_string(
        fourCharacters(product::vst2Id[0], product::vst2Id[1], product::vst2Id[2], product::vst2Id[3]));
    for (const test::Format& format : test::builtFormats()) {
        std::string error;
        const auto effect = host::openStereoEffect(format.location, host::SampleSize::single, error);
        ASSERT_TRUE(effect) << error;
        const std::string name = format.name;
        EXPECT_EQ(effect->pluginId(), name == "CLAP"     ? std::string(product::clapId)
                                      : name == "VST 3"  ? std::string(classId)
                                      : name == "LV2"    ? std::string(product::lv2Uri)
                                      : name == "LADSPA" ? std::to_string(product::ladspaId)
                                                         : vst2Id);
        const bool metered = name != "VST 2.4";
        ASSERT_EQ(effect->outputs().size(), metered ? std::size_t{meterCount} : 0u) << name;
        for (int k = 0; metered && k < meterCount; ++k) {
            const product::MeterIdentity& m = product::meters[k];
            ASSERT_EQ(test::meterOutput(*effect, k), k) << name << " " << m.symbol;
            const host::OutputValue& output = effect->outputs()[static_cast<std::size_t>(k)];
            // LADSPA's ports have names alone: the meter's carries its unit.
            EXPECT_EQ(output.name, name == "LADSPA" ? std::string(m.name) + " (" + m.unit + ")" : m.name)
                << name;
            EXPECT_EQ(output.minimum, m.minimum) << name << " " << m.symbol;
            EXPECT_EQ(output.maximum, m.maximum) << name << " " << m.symbol;
        }
        test::MeterReadings r;
        EXPECT_EQ(test::readMeters(*effect, r), name == "CLAP" || name == "VST 3") << name << ", not started";
    }
}

// Readings after every block of a stream cut into `pattern`: 0 for random
// sizes up to 5000, else that size; in place when asked, the output's bits
// after the readings.
template <typename Sample>
std::vector<std::vector<std::uint64_t>>
readingsInBlocks(const test::Format& format, std::size_t pattern, const std::vector<Sample>& left,
                 const std::vector<Sample>& right, std::vector<std::size_t>& moments, bool inPlace = false)
{
    std::vector<std::vector<std::uint64_t>> readings;
    const auto effect = test::freshStarted(
        format, sizeof(Sample) == 4 ? host::SampleSize::single : host::SampleSize::twice, 44100.0, 5000);
    if (!effect) {
        return readings;
    }
    test::TestSignal sizes(pattern + 3);
    std::vector<Sample> inL = left, inR = right, outL(left.size()), outR(left.size());
    moments.clear();
    for (std::size_t done = 0; done < left.size();) {
        std::size_t n = pattern ? pattern : 1 + static_cast<std::size_t>(sizes.below(5000));
        n = std::min(n, left.size() - done);
        Sample* inputs[] = {inL.data() + done, inR.data() + done};
        Sample* outputs[] = {outL.data() + done, outR.data() + done};
        effect->process(inputs, inPlace ? inputs : outputs, static_cast<std::int32_t>(n));
        done += n;
        test::MeterReadings r;
        test::readMeters(*effect, r);
        readings.push_back({bitsOf(r.clipped), bitsOf(r.reduction), bitsOf(r.peak)});
        moments.push_back(done);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        readings.push_back({bitsOf(inPlace ? inL[i] : outL[i]), bitsOf(inPlace ? inR[i] : outR[i])});
    }
    return readings;
}

// Material that moves every meter: programme, hot runs, far beyond full
// scale, silence.
template <typename Sample> std::vector<Sample> material(std::uint64_t seed, std::size_t frames)
{
    test::TestSignal signal(seed);
    std::vector<Sample> v;
    for (std::size_t i = 0; i < frames; ++i) {
        v.push_back(static_cast<Sample>((i / 3000) % 4 == 3 ? 0.0 : signal.next()));
    }
    return v;
}

TEST(FormatMeters, EveryFormatPublishesTheSameReadingsForTheSameBlocks)
{
    const auto formats = meteredFormats();
    const auto left = material<float>(1, 50000), right = material<float>(2, 50000);
    std::vector<std::size_t> moments, first;
    const auto expected = readingsInBlocks(formats.front(), 0, left, right, first);
    ASSERT_FALSE(expected.empty());
    for (const test::Format& format : formats) {
        EXPECT_EQ(readingsInBlocks(format, 0, left, right, moments), expected) << format.name;
        // In place, blocks up to 5000 frames: the input is kept in pieces.
        EXPECT_EQ(readingsInBlocks(format, 0, left, right, moments, true), expected)
            << format.name << " in place";
    }
    // The 64-bit paths of the formats that carry them agree with each other.
    const auto leftTwice = material<double>(1, 50000), rightTwice = material<double>(2, 50000);
    std::vector<std::vector<std::uint64_t>> twice;
    for (const test::Format& format : formats) {
        if (format.doubles) {
            const auto got = readingsInBlocks(format, 0, leftTwice, rightTwice, moments);
            if (twice.empty()) {
                twice = got;
            }
            EXPECT_EQ(got, twice) << format.name << " (64-bit)";
            EXPECT_EQ(readingsInBlocks(format, 0, leftTwice, rightTwice, moments, true), twice)
                << format.name << " (64-bit, in place)";
        }
    }
}

// The reading after frame f is the window ending at or before f, whatever
// the blocks: exact at every moment two patterns share, and a reading is
// never older than one window plus the block that ended it.
TEST(FormatMeters, BlockSizesGiveTheSameReadingsAtTheSameMoments)
{
    const test::Format format = meteredFormats().front();
    constexpr std::size_t frames = 44100;
    const auto left = material<float>(5, frames), right = material<float>(6, frames);
    std::vector<std::size_t> everyFrame;
    const auto byFrame = readingsInBlocks(format, 1, left, right, everyFrame);
    ASSERT_EQ(byFrame.size(), 2 * frames);
    for (const std::size_t pattern : {7u, 64u, 4096u, 0u}) {
        std::vector<std::size_t> moments;
        const auto got = readingsInBlocks(format, pattern, left, right, moments);
        ASSERT_EQ(got.size(), moments.size() + frames);
        for (std::size_t k = 0; k < moments.size(); ++k) {
            ASSERT_EQ(got[k], byFrame[moments[k] - 1])
                << "blocks of " << pattern << ", at frame " << moments[k];
        }
    }
}

} // namespace
