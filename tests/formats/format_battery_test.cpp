// One battery for every format Brinkwall is built in, driven through the
// host seam as a host drives each: the engine's bits whatever the rate,
// blocks, buffer layout or floating-point mode the host brings; starts,
// latency, crowds of instances and open/use/close cycles.
#include "engine/jitter_source.h"
#include "engine/rate_multiple.h"
#include "support/formats.h"
#include "support/host_float_modes.h"
#include "support/stereo_blocks.h"

#include <gtest/gtest.h>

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

// Under `mode` from the start: the host's register is given back unchanged
// by every call, and the output is the engine's in the default mode.
template <typename Sample>
void expectModeIndependent(const Format& format, const test::HostFloatMode& mode, double rate)
{
    constexpr std::int32_t frames = 3000;
    test::TestSignal signal(static_cast<std::uint64_t>(rate) + mode.mxcsr);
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
        const std::uint32_t after = test::callInMode(mode.mxcsr, [&] {
            effect = host::openStereoEffect(format.location, sizeFor<Sample>, error);
            started = effect && effect->start(rate, 509);
        });
        EXPECT_EQ(after, mode.mxcsr) << mode.name << ": opening or starting changed the host's register";
    }).join();
    ASSERT_TRUE(started) << mode.name << ": " << error;
    test::EngineReference reference;
    const std::int32_t rateMultiple = rateMultipleFor(static_cast<float>(rate));
    for (std::int32_t done = 0, block = 1; done < frames; done += block, block = block * 3 % 509 + 1) {
        const std::int32_t n = block < frames - done ? block : frames - done;
        const auto at = static_cast<std::size_t>(done);
        Sample* inputs[2] = {in.left.data() + at, in.right.data() + at};
        Sample* outputs[2] = {out.left.data() + at, out.right.data() + at};
        const std::uint32_t after =
            test::callInMode(mode.mxcsr, [&] { effect->process(inputs, outputs, n); });
        ASSERT_EQ(after, mode.mxcsr) << mode.name << ": processing changed the host's register";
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
