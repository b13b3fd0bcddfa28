// One battery for every format Brinkwall is built in, driven through the
// host seam as a host drives each: the engine's bits whatever the rate,
// blocks, buffer layout or floating-point mode the host brings; starts,
// latency, crowds of instances and open/use/close cycles.
#include "engine/jitter_source.h"
#include "engine/rate_multiple.h"
#include "support/formats.h"
#include "support/host_float_modes.h"
#include "support/meter_readings.h"
#include "support/stereo_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

using test::Format;
using test::Stereo;

class FormatBattery : public testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, FormatBattery, testing::ValuesIn(test::builtFormats()),
                         test::formatTestName);

template <typename Sample>
constexpr host::SampleSize sizeFor = sizeof(Sample) == sizeof(float) ? host::SampleSize::single
                                                                     : host::SampleSize::twice;

template <typename Sample>
Stereo<Sample> render(host::StereoEffect& effect, const Stereo<Sample>& in, bool inPlace,
                      std::uint64_t pattern)
{
    return test::renderBlocks(in, inPlace, pattern, [&](Sample** inputs, Sample** outputs, std::size_t n) {
        ASSERT_TRUE(effect.process(inputs, outputs, static_cast<std::int32_t>(n)));
    });
}

TEST_P(FormatBattery, TheEnginesBitsAtEveryRateBlockPatternAndBufferLayout)
{
    const Format& format = GetParam();
    test::expectTheEngineAtEveryRate(
        [&](double rate, const auto& in, bool inPlace, std::uint64_t pattern) {
            using Sample = typename std::decay_t<decltype(in.left)>::value_type;
            const auto effect = test::freshStarted(format, sizeFor<Sample>, rate, 4096);
            return effect ? render(*effect, in, inPlace, pattern) : Stereo<Sample>(0);
        },
        format.doubles);
}

// Buffers that overlap other than exactly: each output `distance` frames
// from an input, ahead of it (a frame reads the cell the frame `distance`
// before wrote) or behind it, the host's blocks marching through one arena.
// `crossed` puts each output over the other channel's input.
template <typename Sample> void expectFrameByFrame(const Format& format, std::int32_t distance, bool crossed)
{
    constexpr std::size_t frames = 3 * 4096 + 1000;
    constexpr std::size_t margin = 256;
    const std::size_t left = margin, right = frames + 3 * margin;
    std::vector<Sample> arena(2 * frames + 4 * margin);
    test::TestSignal signal(static_cast<std::uint64_t>(distance + 1000) * 2 + crossed);
    for (Sample& v : arena) {
        v = static_cast<Sample>(signal.next());
    }
    const std::size_t inputs[2] = {left, right};
    const auto shifted = [&](std::size_t start) {
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + distance);
    };
    const std::size_t outputs[2] = {shifted(crossed ? right : left), shifted(crossed ? left : right)};
    const auto at = [](std::vector<Sample>& a, std::size_t start, std::size_t frame) {
        return a.data() + start + frame;
    };

    // The reference: the engine one frame per call, in the same arena; and
    // what each frame read, the input a meter must see.
    std::vector<Sample> expected = arena;
    Stereo<Sample> read(frames);
    test::EngineReference engine;
    for (std::size_t i = 0; i < frames; ++i) {
        read.left[i] = *at(expected, inputs[0], i);
        read.right[i] = *at(expected, inputs[1], i);
        engine.process(at(expected, inputs[0], i), at(expected, inputs[1], i), at(expected, outputs[0], i),
                       at(expected, outputs[1], i), 1, 1);
    }

    const auto effect = test::freshStarted(format, sizeFor<Sample>, 48000.0, 4096);
    ASSERT_TRUE(effect);
    test::TestSignal sizes(static_cast<std::uint64_t>(distance + 7));
    std::vector<std::size_t> blocks;
    std::vector<std::uint64_t> readings;
    test::MeterReadings r;
    for (std::size_t done = 0; done < frames;) {
        // The largest block, the smallest, and sizes on either side of the distance.
        const std::uint64_t pick = sizes.below(4);
        std::size_t n = pick == 0 ? 4096 : pick == 1 ? 1 : 1 + static_cast<std::size_t>(sizes.below(4096));
        n = std::min(n, frames - done);
        Sample* in[] = {at(arena, inputs[0], done), at(arena, inputs[1], done)};
        Sample* out[] = {at(arena, outputs[0], done), at(arena, outputs[1], done)};
        ASSERT_TRUE(effect->process(in, out, static_cast<std::int32_t>(n)));
        blocks.push_back(n);
        done += n;
        if (test::readMeters(*effect, r)) {
            readings.insert(readings.end(), {test::bitsOf(r[0]), test::bitsOf(r[1]), test::bitsOf(r[2])});
        }
    }
    const std::string what = std::string(sizeof(Sample) == 4 ? "32" : "64") + "-bit, distance " +
                             std::to_string(distance) + (crossed ? ", crossed" : "");
    std::size_t mismatches = 0, first = 0;
    for (std::size_t i = arena.size(); i-- > 0;) {
        if (test::bitsOf(arena[i]) != test::bitsOf(expected[i])) {
            ++mismatches;
            first = i;
        }
    }
    EXPECT_EQ(mismatches, 0u) << what << ": " << mismatches << " of " << arena.size()
                              << " samples differ, the first at " << first;

    // The meters see what each frame read and what the host's output holds:
    // after every block, the readings of the same stream apart.
    if (readings.empty()) {
        return;
    }
    const auto apart = test::freshStarted(format, sizeFor<Sample>, 48000.0, 4096);
    ASSERT_TRUE(apart);
    Stereo<Sample> out(frames);
    std::size_t done = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        Sample* in[] = {read.left.data() + done, read.right.data() + done};
        Sample* o[] = {out.left.data() + done, out.right.data() + done};
        ASSERT_TRUE(apart->process(in, o, static_cast<std::int32_t>(blocks[b])));
        done += blocks[b];
        ASSERT_TRUE(test::readMeters(*apart, r));
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(readings[3 * b + static_cast<std::size_t>(k)], test::bitsOf(r[k]))
                << what << ": meter " << k << " after " << done << " frames";
        }
    }
}

TEST_P(FormatBattery, PartlyOverlappingBuffersGoFrameByFrameInEveryDirection)
{
    const Format& format = GetParam();
    for (const std::int32_t distance : {1, -1, 64, -64, 200, -200}) {
        for (const bool crossed : {false, true}) {
            expectFrameByFrame<float>(format, distance, crossed);
            if (format.doubles) {
                expectFrameByFrame<double>(format, distance, crossed);
            }
        }
    }
}

// Under `mode` from the start: the host's register is given back unchanged
// by every call, and the output is the engine's in the default mode.
template <typename Sample>
void expectModeIndependent(const Format& format, const test::HostFloatMode& mode, double rate)
{
    constexpr std::int32_t frames = 3000;
    test::TestSignal signal(static_cast<std::uint64_t>(rate) + mode.registers.seed());
    Stereo<Sample> in(frames), out(frames), expected(frames);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        // Subnormals widen, clip and narrow differently under DAZ and FTZ;
        // quiet material between them keeps the paired path in play.
        in.left[i] = static_cast<Sample>(signal.next());
        in.right[i] = static_cast<Sample>(signal.below(4) == 0 ? signal.next() : signal.next() * 1e-300);
    }
    std::unique_ptr<host::StereoEffect> effect;
    std::string error;
    bool started = false;
    std::thread([&] {
        const test::FloatRegisters after = test::callInMode(mode.registers, [&] {
            effect = host::openStereoEffect(format.location, sizeFor<Sample>, error);
            started = effect && effect->start(rate, 509);
        });
        EXPECT_EQ(after, mode.registers) << mode.name << ": opening or starting changed the host's register";
    }).join();
    ASSERT_TRUE(started) << mode.name << ": " << error;
    test::EngineReference reference;
    const std::int32_t rateMultiple = rateMultipleFor(static_cast<float>(rate));
    for (std::int32_t done = 0, block = 1; done < frames; done += block, block = block * 3 % 509 + 1) {
        const std::int32_t n = block < frames - done ? block : frames - done;
        const auto at = static_cast<std::size_t>(done);
        Sample* inputs[2] = {in.left.data() + at, in.right.data() + at};
        Sample* outputs[2] = {out.left.data() + at, out.right.data() + at};
        const test::FloatRegisters after =
            test::callInMode(mode.registers, [&] { effect->process(inputs, outputs, n); });
        ASSERT_EQ(after, mode.registers) << mode.name << ": processing changed the host's register";
        reference.process(inputs[0], inputs[1], expected.left.data() + at, expected.right.data() + at, n,
                          rateMultiple);
    }
    test::expectSame(out, expected, std::string(mode.name) + " at " + std::to_string(rate));
}

TEST_P(FormatBattery, EveryHostFloatingPointModeGivesTheDefaultModesBitsAndIsKept)
{
    const Format& format = GetParam();
    for (const test::HostFloatMode& mode : test::hostFloatModes) {
        for (double rate : {44100.0, 96000.0, 132300.0, 705600.0}) {
            expectModeIndependent<float>(format, mode, rate);
            if (format.doubles) {
                expectModeIndependent<double>(format, mode, rate);
            }
        }
    }
}

TEST_P(FormatBattery, ANewStartAtAnotherRateForgetsThePastUnlessTheFormatKeepsIt)
{
    const Format& format = GetParam();
    const Stereo<float> first(3000, 43), second(3000, 44);
    const auto effect = test::freshStarted(format, host::SampleSize::single, 44100.0, 1024);
    ASSERT_TRUE(effect);
    render(*effect, first, false, 2);
    effect->stop();
    ASSERT_TRUE(effect->start(192000.0, 1024));
    const Stereo<float> out = render(*effect, second, false, 3);

    Stereo<float> expected(3000), discarded(3000);
    test::EngineReference engine;
    if (!format.forgetsOnStart) {
        engine.process(first.left.data(), first.right.data(), discarded.left.data(), discarded.right.data(),
                       3000, 1);
    }
    engine.process(second.left.data(), second.right.data(), expected.left.data(), expected.right.data(), 3000,
                   4);
    test::expectSame(out, expected,
                     format.forgetsOnStart ? "a fresh start" : "one stream across the restart");
}

// The build at the row's location is the format the row names, takes the
// sample sizes it says (a 64-bit opening is refused where it carries 32-bit
// samples alone) and shows meters where it says so.
TEST_P(FormatBattery, IsWhatItsRowInTheTableSays)
{
    const Format& format = GetParam();
    std::string error;
    const auto effect = test::freshStarted(format, host::SampleSize::single, 48000.0, 64);
    ASSERT_TRUE(effect);
    EXPECT_STREQ(effect->formatName(), format.name);
    const auto twice = host::openStereoEffect(format.location, host::SampleSize::twice, error);
    EXPECT_EQ(twice != nullptr, format.doubles) << error;
    Stereo<float> in(64), out(64);
    float* inputs[] = {in.left.data(), in.right.data()};
    float* outputs[] = {out.left.data(), out.right.data()};
    ASSERT_TRUE(effect->process(inputs, outputs, 64));
    test::MeterReadings readings;
    EXPECT_EQ(test::readMeters(*effect, readings), format.meters);
}

TEST_P(FormatBattery, ReportsItsLatency)
{
    const Format& format = GetParam();
    const auto effect = test::freshStarted(format, host::SampleSize::single, 48000.0, 64);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->latency(), format.latency);
}

TEST_P(FormatBattery, TwoThousandInstancesAtOnceEachAsIfAlone)
{
    const Format& format = GetParam();
    constexpr std::size_t count = 2000;
    constexpr std::size_t frames = 256;
    // Made one after another on one fresh thread, so their seeds follow the
    // per-thread generator; replay that generator to know each one's seeds.
    std::vector<std::unique_ptr<host::StereoEffect>> effects(count);
    std::thread([&] {
        for (auto& effect : effects) {
            std::string error;
            effect = host::openStereoEffect(format.location, host::SampleSize::single, error);
            if (effect && !effect->start(44100.0, 64)) {
                effect.reset();
            }
        }
    }).join();
    std::vector<std::uint32_t> leftSeeds(count), rightSeeds(count);
    std::thread([&] {
        for (std::size_t k = 0; k < count; ++k) {
            JitterSource left, right;
            left.seed();
            right.seed();
            leftSeeds[k] = left.state;
            rightSeeds[k] = right.state;
        }
    }).join();

    const Stereo<float> in(frames, 12);
    std::vector<Stereo<float>> out(count, Stereo<float>(frames));
    for (std::size_t at = 0; at < frames; at += 64) {
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_TRUE(effects[k]) << "instance " << k;
            float* inputs[] = {const_cast<float*>(in.left.data()) + at,
                               const_cast<float*>(in.right.data()) + at};
            float* outputs[] = {out[k].left.data() + at, out[k].right.data() + at};
            ASSERT_TRUE(effects[k]->process(inputs, outputs, 64));
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        Stereo<float> expected(frames);
        test::EngineReference alone(leftSeeds[k], rightSeeds[k]);
        alone.process(in.left.data(), in.right.data(), expected.left.data(), expected.right.data(),
                      static_cast<std::int32_t>(frames), 1);
        test::expectSame(out[k], expected, "instance " + std::to_string(k));
    }
    EXPECT_NE(leftSeeds[0], leftSeeds[1]);
}

// Each cycle loads and unloads the library too (the last instance ends it).
#if defined(_WIN32) && !defined(_WIN64)
// Except on 32-bit Windows, where the mingw runtime takes a TLS index at
// every load of a module that links the C++ library and never gives it
// back: a process has about 1,080, so a host that loads a 32-bit module more
// often than that dies. A limit of that runtime, not mended here: one
// instance keeps the library loaded through the cycles.
constexpr bool keepLoaded = true;
#else
constexpr bool keepLoaded = false;
#endif

TEST_P(FormatBattery, TwoThousandOpenUseCloseCycles)
{
    const Format& format = GetParam();
    std::vector<float> in(64, 0.99f), outL(64), outR(64);
    float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    std::string held;
    const auto holder =
        keepLoaded ? host::openStereoEffect(format.location, host::SampleSize::single, held) : nullptr;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        std::string error;
        auto effect = host::openStereoEffect(format.location, host::SampleSize::single, error);
        ASSERT_TRUE(effect) << error;
        ASSERT_TRUE(effect->start(48000.0, 64));
        for (int block = 0; block < 3; ++block) {
            ASSERT_TRUE(effect->process(inputs, outputs, 64));
        }
        if (cycle % 2 == 0) {
            effect->stop();
        }
    }
}

} // namespace
} // namespace brinkwall
