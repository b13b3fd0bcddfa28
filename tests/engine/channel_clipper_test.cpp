/*
 * Pins the one-channel clipper and the jitter generator to exact bits and to numbers worked by
 * hand. The clipper tests place a held value, feed samples one at a time at a fixed jitter, and
 * check what comes out and what the record keeps. A call emits the value held from the call
 * before, so the effect of an input shows up one call later. Bit comparisons repeat the clipper's
 * arithmetic in the same order of operations, and the rough values beside them guard the formulas
 * themselves. Tests that expect particular seeds reset the thread's generator first, because draws
 * from it carry over between tests.
 */
#include "engine/channel_clipper.h"
#include "engine/jitter_source.h"
#include "support/bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

constexpr std::uint32_t maxJitter = 4294967295u;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Blend weight and ceiling at the largest jitter value, derived the way the
// clipper derives them: g = 0.924 up to rounding.
struct Ceiling {
    // At the largest jitter the quotient is exactly 1, so g is about 0.924, h 0.076 and c 0.8395.
    // The members initialise in declaration order: h and c need g first.
    double g = 1.0 - (static_cast<double>(maxJitter) / 4294967295.0) * 0.076;
    double h = 1.0 - g;
    double c = g * 0.9085097;
};

ChannelClipper heldAt(double held)
{
    ChannelClipper clipper;
    clipper.heldSample = held;
    return clipper;
}

// Works on the caller's record, so a second call continues where the first stopped. The output at
// index i answers the input at i - 1, and index 0 gives what was held before.
std::vector<double> run(ChannelClipper& clipper, const std::vector<double>& inputs, std::int32_t rateMultiple,
                        std::uint32_t jitter = maxJitter)
{
    std::vector<double> out;
    for (double x : inputs) {
        out.push_back(clipper.processSample(x, rateMultiple, jitter));
    }
    return out;
}

TEST(ChannelClipper, FreshRecordEmitsSilenceFirstThenLagsOneFrame)
{
    ChannelClipper clipper;
    const auto out = run(clipper, {0.5, 0.5, 0.5}, 1, 12345u);
    EXPECT_BITS_EQ(out[0], 0.0);
    EXPECT_BITS_EQ(out[1], 0.5);
    EXPECT_BITS_EQ(out[2], 0.5);
}

// Follows one record through five calls; the expected values depend on the state the calls before
// left behind.
TEST(ChannelClipper, HighClipSequenceAtRateMultipleOne)
{
    const Ceiling k;
    EXPECT_NEAR(k.g, 0.924, 1e-15);
    ChannelClipper clipper = heldAt(0.5);

    EXPECT_BITS_EQ(clipper.processSample(1.0, 1, maxJitter), 0.5);
    // The clipped input is a blend of the value held before it and the ceiling: 0.076 * 0.5 +
    // 0.8395 = 0.877. At rate multiple 1 it is kept doubled, as 1.755.
    const double clipped = k.h * 0.5 + k.c;
    EXPECT_NEAR(clipped, 0.877, 5e-4);
    EXPECT_TRUE(clipper.clippedHigh);
    EXPECT_BITS_EQ(clipper.heldSample, 2.0 * clipped);
    EXPECT_NEAR(clipper.heldSample, 1.75, 5e-3);

    // After a high clip, a held value above the new input is replaced by a blend of that input and
    // the ceiling: 1.755 > 1.0 gives 0.076 * 1.0 + 0.8395 = 0.915. The step to the next clipped
    // value, 0.909, is so small that the limit is about 0.932, and 0.915 goes out unchanged.
    const double rewritten = k.h * 1.0 + k.c;
    EXPECT_NEAR(rewritten, 0.915, 5e-4);
    for (int frame = 2; frame <= 3; ++frame) {
        EXPECT_BITS_EQ(clipper.processSample(1.0, 1, maxJitter), rewritten);
        EXPECT_BITS_EQ(clipper.heldSample, 2.0 * (k.h * rewritten + k.c));
        EXPECT_NEAR(clipper.heldSample, 1.82, 5e-3);
    }

    // Held value not above 2.0: reset to 0.94, and the step to the clipped
    // input pulls the emitted value in.
    const double clippedFrom094 = k.h * 0.94 + k.c;
    EXPECT_NEAR(clippedFrom094, 0.911, 5e-4);
    const double limit4 = 0.94 / ((0.94 - clippedFrom094) * 1.3986013 + 1.0);
    EXPECT_NEAR(limit4, 0.903, 5e-4);
    EXPECT_BITS_EQ(clipper.processSample(2.0, 1, maxJitter), limit4);

    // Held 1.82 is above the input 0.0, so it is rewritten to c alone. The step from 0.8395 down
    // to 0 gives 0.94 / 2.174 = 0.432, and the quiet input clears the flag.
    const double limit5 = 0.94 / (k.c * 1.3986013 + 1.0);
    EXPECT_NEAR(limit5, 0.432, 5e-4);
    EXPECT_BITS_EQ(clipper.processSample(0.0, 1, maxJitter), limit5);
    EXPECT_FALSE(clipper.clippedHigh);
    EXPECT_FALSE(clipper.clippedLow);
}

TEST(ChannelClipper, HighClipSequenceAtRateMultipleSixteen)
{
    const Ceiling k;
    ChannelClipper clipper = heldAt(0.5);
    const auto out = run(clipper, {1.0}, 16);
    EXPECT_BITS_EQ(out[0], 0.5);
    const double clipped = k.h * 0.5 + k.c;
    // One copy plus sixteen more, divided by 16, makes 17/16 of the clipped value. The sum is
    // built by repeated addition because a single multiplication could round to other bits.
    double sum = clipped;
    for (int i = 0; i < 16; ++i) {
        sum += clipped;
    }
    EXPECT_BITS_EQ(clipper.heldSample, sum / 16.0);
    EXPECT_NEAR(clipper.heldSample, 17.0 / 16.0 * clipped, 1e-15);
    EXPECT_NEAR(clipper.heldSample, 0.932, 5e-4);

    // Held 0.932 is not above 1.0, so it is reset to 0.94. Clipping from there keeps 17/16 * 0.911
    // = 0.968, again below the next loud input, which is why three equal outputs follow.
    const auto rest = run(clipper, {1.0, 1.0, 2.0, 0.0}, 16);
    const double limitFrom094 = 0.94 / ((0.94 - (k.h * 0.94 + k.c)) * 1.3986013 + 1.0);
    for (std::size_t frame = 0; frame < 3; ++frame) {
        EXPECT_BITS_EQ(rest[frame], limitFrom094);
        EXPECT_NEAR(rest[frame], 0.903, 5e-4);
    }
    EXPECT_NEAR(rest[3], 0.432, 5e-4);
}

TEST(ChannelClipper, LowClipMirrorsHighClip)
{
    const Ceiling k;
    ChannelClipper clipper = heldAt(-0.5);
    const auto out = run(clipper, {-1.0, -1.0, -1.0}, 1);
    EXPECT_BITS_EQ(out[0], -0.5);
    EXPECT_BITS_EQ(out[1], -(k.h * 1.0 + k.c));
    EXPECT_BITS_EQ(out[2], -(k.h * 1.0 + k.c));
    EXPECT_TRUE(clipper.clippedLow);
    EXPECT_FALSE(clipper.clippedHigh);
    const double rewritten = k.h * -1.0 - k.c;
    EXPECT_BITS_EQ(clipper.heldSample, 2.0 * (k.h * rewritten - k.c));
}

TEST(ChannelClipper, LimitShrinksWithTheStep)
{
    struct Case {
        double step;
        double roughLimit;
    };
    // The held values and their distance from 0.5 are exact in binary, so the step has no rounding
    // of its own. For step 1.0 the limit is 0.94 / 2.3986 = 0.392, below the held 1.5, and so it
    // is what goes out.
    for (const Case& t : {Case{0.5, 0.553}, Case{1.0, 0.392}, Case{2.0, 0.248}}) {
        // A held value far above the input emits the limit of its step.
        ChannelClipper clipper = heldAt(0.5 + t.step);
        const double out = clipper.processSample(0.5, 1, maxJitter);
        EXPECT_BITS_EQ(out, 0.94 / (t.step * 1.3986013 + 1.0));
        EXPECT_NEAR(out, t.roughLimit, 5e-4) << "step " << t.step;
        EXPECT_BITS_EQ(clipper.heldSample, 0.5);
    }
    // A step of 0 leaves the limit at 0.94: see NanAfterAClipForcesTheResetLevel.
}

TEST(ChannelClipper, ThresholdItselfIsNotClipped)
{
    for (double x : {clipThreshold, -clipThreshold}) {
        ChannelClipper clipper;
        clipper.processSample(x, 1, maxJitter);
        EXPECT_FALSE(clipper.clippedHigh);
        EXPECT_FALSE(clipper.clippedLow);
        EXPECT_BITS_EQ(clipper.heldSample, x);
    }
    // The next double beyond the threshold on either side already clips, so the comparison is
    // strict and made in full double precision.
    ChannelClipper above;
    above.processSample(std::nextafter(clipThreshold, 1.0), 1, maxJitter);
    EXPECT_TRUE(above.clippedHigh);
    ChannelClipper below;
    below.processSample(std::nextafter(-clipThreshold, -1.0), 1, maxJitter);
    EXPECT_TRUE(below.clippedLow);
}

// Comparisons with NaN are false, so it is neither clipped nor limited, and the frame after it is
// clean again.
TEST(ChannelClipper, NanPassesThroughOneFrameLate)
{
    ChannelClipper clipper = heldAt(0.25);
    const auto out = run(clipper, {nan, 0.5, 0.5}, 1);
    EXPECT_BITS_EQ(out[0], 0.25);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_BITS_EQ(out[2], 0.5);
}

TEST(ChannelClipper, NanAfterAClipForcesTheResetLevel)
{
    ChannelClipper high = heldAt(0.5);
    high.processSample(1.0, 1, maxJitter);
    // Held 1.755 > NaN is false, so the held value takes the reset level; the step to NaN is NaN
    // too and leaves the limit at 0.94.
    EXPECT_BITS_EQ(high.processSample(nan, 1, maxJitter), 0.94);
    EXPECT_FALSE(high.clippedHigh);
    EXPECT_TRUE(std::isnan(high.heldSample));

    ChannelClipper low = heldAt(-0.5);
    low.processSample(-1.0, 1, maxJitter);
    EXPECT_BITS_EQ(low.processSample(nan, 1, maxJitter), -0.94);
    EXPECT_FALSE(low.clippedLow);
}

TEST(ChannelClipper, InfinityIsClippedLikeAnyLoudSample)
{
    const Ceiling k;
    ChannelClipper clipper = heldAt(0.5);
    EXPECT_BITS_EQ(clipper.processSample(inf, 1, maxJitter), 0.5);
    EXPECT_TRUE(clipper.clippedHigh);
    // The input's size does not enter the blend, so even infinity leaves a finite held value.
    EXPECT_BITS_EQ(clipper.heldSample, 2.0 * (k.h * 0.5 + k.c));
}

TEST(ChannelClipper, MinusInfinityRightAfterAHighClipIsHeldForOneFrame)
{
    ChannelClipper clipper = heldAt(0.5);
    clipper.processSample(1.0, 1, maxJitter);
    // The rewrite of the held value takes the -inf blend, and the step
    // between two -inf is NaN, so the limit stays 0.94.
    EXPECT_BITS_EQ(clipper.processSample(-inf, 1, maxJitter), -0.94);
    EXPECT_BITS_EQ(clipper.heldSample, -inf);
    EXPECT_TRUE(clipper.clippedLow);
    // The low clip flag is set and -inf lies below 0.0, so the held value is rewritten from the
    // finite input and the infinity ends here.
    const double next = clipper.processSample(0.0, 1, maxJitter);
    EXPECT_TRUE(std::isfinite(next));
    EXPECT_LE(std::fabs(next), 0.94);
    EXPECT_TRUE(std::isfinite(clipper.heldSample));
}

// Both records start from 0, so the blend adds nothing and the ratio of the held values is g
// itself.
TEST(ChannelClipper, JitterMovesTheCeiling)
{
    // Smallest jitter: full threshold ceiling; largest: 7.6 % lower.
    ChannelClipper low = heldAt(0.0);
    low.processSample(5.0, 1, 0u);
    ChannelClipper high = heldAt(0.0);
    high.processSample(5.0, 1, maxJitter);
    EXPECT_BITS_EQ(low.heldSample, 2.0 * 0.9085097);
    EXPECT_NEAR(high.heldSample / low.heldSample, 0.924, 1e-12);
}

// From state 1: the left shift by 13 gives 8193, the right shift by 17 adds nothing, and 8193 ^
// (8193 << 5) = 270369.
TEST(JitterSource, AdvanceIsXorshift13_17_5)
{
    JitterSource source;
    source.state = 1;
    source.advance();
    EXPECT_EQ(source.state, 270369u);
    source.advance();
    EXPECT_EQ(source.state, 67634689u);
}

TEST(JitterSource, FirstSeedsOnAThreadAreFixedOnEveryTarget)
{
    resetSeedGenerator();
    EXPECT_EQ(drawSeedValue(), 41);
    EXPECT_EQ(drawSeedValue(), 18467);

    resetSeedGenerator();
    JitterSource left;
    JitterSource right;
    left.seed();
    right.seed();
    // Seeds are the negated draws modulo 2^32: 2^32 - 41 and 2^32 - 18467.
    EXPECT_EQ(left.state, 4294967255u);
    EXPECT_EQ(right.state, 4294948829u);

    // The next pair continues the sequence and so differs.
    JitterSource third;
    third.seed();
    EXPECT_NE(third.state, left.state);
    EXPECT_NE(third.state, right.state);
}

// A zero state would stay zero under xorshift for good, so zero draws are skipped: 0, 0, 1 takes
// three draws and gives 2^32 - 1.
TEST(JitterSource, SeedRejectsAZeroDrawAndNegatesTheRest)
{
    std::vector<std::int32_t> draws{0, 0, 1};
    std::size_t next = 0;
    JitterSource source;
    source.seedFrom([&] { return draws[next++]; });
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(source.state, 4294967295u);

    source.seedFrom([] { return 32767; });
    EXPECT_EQ(source.state, 4294967296u - 32767u);
}

TEST(JitterSource, SeedGeneratorIsPerThread)
{
    resetSeedGenerator();
    // Moves this thread's sequence past 41, so a generator shared between threads would hand the
    // other one 18467.
    drawSeedValue();
    std::int32_t onOtherThread = 0;
    std::thread([&] { onOtherThread = drawSeedValue(); }).join();
    EXPECT_EQ(onOtherThread, 41);
}

} // namespace
} // namespace brinkwall
