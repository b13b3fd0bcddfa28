/*
 * Holds the stereo processor to properties visible from outside: a bounded output, results that do
 * not depend on block size, sample type or buffer aliasing, and channels that do not affect each
 * other. Seeded material goes through processWhole, which runs it in one call on a fresh Instance,
 * and that output is the reference for the runs that split, alternate or alias. State carries over
 * from call to call inside an Instance, so a test that continues a stream keeps one Instance and
 * feeds it the blocks in order. Streams are compared by bits because the material can hold NaN,
 * which never equals itself.
 */
#include "engine/stereo_processor.h"
#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace brinkwall {
namespace {

// A state as an owner holds it, seeded like a fresh instance.
struct Instance : StereoState {
    // The default seeds differ, so equal input on both sides does not give both channels the same
    // jitter. Tests that need matching channels pass equal seeds.
    Instance(std::uint32_t leftSeed = 4294967255u, std::uint32_t rightSeed = 4294948829u)
    {
        leftJitter.state = leftSeed;
        rightJitter.state = rightSeed;
    }

    // One offset applies to all four buffers, so a stream can be processed in pieces that land at
    // the same place in the output. Nothing is bounds-checked: offset + frames must stay within
    // each vector.
    template <typename Sample>
    void process(const std::vector<Sample>& inL, const std::vector<Sample>& inR, std::vector<Sample>& outL,
                 std::vector<Sample>& outR, std::size_t offset, std::int32_t frames,
                 std::int32_t rateMultiple)
    {
        processStereo(*this, inL.data() + offset, inR.data() + offset, outL.data() + offset,
                      outR.data() + offset, frames, rateMultiple);
    }
};

template <typename Sample> struct Stereo {
    std::vector<Sample> left;
    std::vector<Sample> right;
};

Stereo<double> doubleMaterial(std::size_t frames, std::uint64_t seed)
{
    // One generator feeds both sides. Braced initialisers are evaluated left to right, so the left
    // channel takes the first draws and the right continues the sequence, the same on each run
    // with this seed.
    test::TestSignal signal(seed);
    return {signal.doubles(frames), signal.doubles(frames)};
}

Stereo<float> floatMaterial(std::size_t frames, std::uint64_t seed)
{
    test::TestSignal signal(seed);
    return {signal.floats(frames), signal.floats(frames)};
}

// The instance is taken by value, so a call starts from the given state and leaves the caller's
// copy alone. Both outputs and the frame count are sized from in.left, so in.right must be at
// least as long.
template <typename Sample>
Stereo<Sample> processWhole(const Stereo<Sample>& in, std::int32_t rateMultiple, Instance instance = {})
{
    Stereo<Sample> out{std::vector<Sample>(in.left.size()), std::vector<Sample>(in.left.size())};
    instance.process(in.left, in.right, out.left, out.right, 0, static_cast<std::int32_t>(in.left.size()),
                     rateMultiple);
    return out;
}

// ASSERT_EQ and FAIL return from this helper only; the calling test carries on with its next
// comparison. Stopping at the first difference keeps a diverged stream from printing thousands of
// failures.
template <typename Sample>
void expectSameBits(const std::vector<Sample>& actual, const std::vector<Sample>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (test::bitsOf(actual[i]) != test::bitsOf(expected[i])) {
            FAIL() << "first difference at frame " << i << ": " << actual[i] << " vs " << expected[i];
        }
    }
}

constexpr std::size_t streamFrames = 200000;

// Equality is of the bits the next block depends on: every field counts,
// and the held samples compare as bits (so a comparison cannot pass on a
// -0.0 or a NaN that prints alike).
TEST(StereoState, EqualityIsBitForBit)
{
    const double nan = std::nan("");
    const std::pair<const char*, void (*)(StereoState&)> changes[] = {
        {"left held 0.0 -> -0.0", [](StereoState& s) { s.leftClipper.heldSample = -0.0; }},
        {"right held 0.0 -> -0.0", [](StereoState& s) { s.rightClipper.heldSample = -0.0; }},
        {"left clipped high", [](StereoState& s) { s.leftClipper.clippedHigh = true; }},
        {"left clipped low", [](StereoState& s) { s.leftClipper.clippedLow = true; }},
        {"right clipped high", [](StereoState& s) { s.rightClipper.clippedHigh = true; }},
        {"right clipped low", [](StereoState& s) { s.rightClipper.clippedLow = true; }},
        {"left jitter", [](StereoState& s) { s.leftJitter.advance(); }},
        {"right jitter", [](StereoState& s) { s.rightJitter.advance(); }},
    };
    // Each change goes to b alone, which must break equality, and then to a as well, which must
    // restore it. The second half shows that the inequality came from that one field and not from
    // something left uninitialised.
    for (const auto& [what, change] : changes) {
        StereoState a, b;
        change(b);
        EXPECT_FALSE(a == b) << what;
        EXPECT_TRUE(a != b) << what;
        change(a);
        EXPECT_TRUE(a == b) << what;
    }
    StereoState a, b;
    // Both sides receive the same NaN bits. Comparing these as doubles would call them unequal,
    // since a NaN differs from itself.
    a.leftClipper.heldSample = b.leftClipper.heldSample = nan;
    EXPECT_TRUE(a == b) << "the same NaN is the same state";
    // Negation flips the sign bit and leaves the rest of the NaN as it was.
    b.leftClipper.heldSample = -nan;
    EXPECT_FALSE(a == b) << "a NaN of the other sign is not";
}

TEST(StereoProcessor, OutputNeverExceedsTheCeiling)
{
    const auto in = doubleMaterial(streamFrames, 1);
    // The multiples cover 1, powers of two and 7, which is neither.
    for (std::int32_t rateMultiple : {1, 2, 7, 16}) {
        const auto out = processWhole(in, rateMultiple);
        std::size_t nans = 0;
        for (const auto* channel : {&out.left, &out.right}) {
            for (double v : *channel) {
                // A comparison with NaN is false, so a NaN would fail ASSERT_LE; it is counted
                // instead. An infinity is not excused and fails the limit.
                if (std::isnan(v)) {
                    ++nans;
                } else {
                    ASSERT_LE(std::fabs(v), 0.94);
                }
            }
        }
        // Material holds NaN, and NaN leaves one frame later.
        EXPECT_GT(nans, 0u);
    }
}

TEST(StereoProcessor, SplittingABlockChangesNothing)
{
    const auto in = doubleMaterial(streamFrames, 2);
    const auto fin = floatMaterial(streamFrames, 3);
    for (std::int32_t rateMultiple : {1, 3, 16}) {
        const auto whole = processWhole(in, rateMultiple);
        const auto wholeFloat = processWhole(fin, rateMultiple);

        // Seeding with the rate multiple gives each pass its own block sizes, repeatable from run
        // to run.
        test::TestSignal sizes(static_cast<std::uint64_t>(rateMultiple));
        Instance instance;
        Instance floatInstance;
        Stereo<double> split{std::vector<double>(streamFrames), std::vector<double>(streamFrames)};
        Stereo<float> splitFloat{std::vector<float>(streamFrames), std::vector<float>(streamFrames)};
        std::size_t done = 0;
        while (done < streamFrames) {
            // Empty and negative calls between real ones must not disturb anything.
            instance.process(in.left, in.right, split.left, split.right, done, 0, rateMultiple);
            instance.process(in.left, in.right, split.left, split.right, done, -1, rateMultiple);
            const std::size_t remaining = streamFrames - done;
            // The inner draw picks the bound, 8 or 3000, so very short blocks are mixed with long
            // ones. The added 1 guarantees progress; without it a draw of 0 could add an empty
            // call here.
            std::size_t frames = 1 + static_cast<std::size_t>(sizes.below(sizes.below(2) ? 8 : 3000));
            // The last block is cut to what is left, so done lands exactly on streamFrames.
            frames = frames < remaining ? frames : remaining;
            instance.process(in.left, in.right, split.left, split.right, done,
                             static_cast<std::int32_t>(frames), rateMultiple);
            floatInstance.process(fin.left, fin.right, splitFloat.left, splitFloat.right, done,
                                  static_cast<std::int32_t>(frames), rateMultiple);
            done += frames;
        }
        expectSameBits(split.left, whole.left);
        expectSameBits(split.right, whole.right);
        expectSameBits(splitFloat.left, wholeFloat.left);
        expectSameBits(splitFloat.right, wholeFloat.right);
    }
}

TEST(StereoProcessor, FloatPathEqualsDoublePathNarrowed)
{
    const auto fin = floatMaterial(streamFrames, 4);
    // Each float is exactly representable as a double, so both paths start from equal values and a
    // later difference must come from the processing.
    const Stereo<double> widened{std::vector<double>(fin.left.begin(), fin.left.end()),
                                 std::vector<double>(fin.right.begin(), fin.right.end())};
    for (std::int32_t rateMultiple : {1, 16}) {
        const auto floatOut = processWhole(fin, rateMultiple);
        const auto doubleOut = processWhole(widened, rateMultiple);
        // The range constructor converts each double to float, rounding once at the end. The float
        // path must match that, so it cannot round intermediate results to float.
        std::vector<float> narrowedLeft(doubleOut.left.begin(), doubleOut.left.end());
        std::vector<float> narrowedRight(doubleOut.right.begin(), doubleOut.right.end());
        expectSameBits(floatOut.left, narrowedLeft);
        expectSameBits(floatOut.right, narrowedRight);
    }
}

TEST(StereoProcessor, AlternatingPathsContinueOneState)
{
    const auto fin = floatMaterial(20000, 5);
    const Stereo<double> widened{std::vector<double>(fin.left.begin(), fin.left.end()),
                                 std::vector<double>(fin.right.begin(), fin.right.end())};
    const auto reference = processWhole(fin, 2);

    Instance instance;
    Stereo<float> out{std::vector<float>(20000), std::vector<float>(20000)};
    Stereo<double> scratch{std::vector<double>(20000), std::vector<double>(20000)};
    // The 200 blocks of 100 frames alternate, even ones through the float path and odd ones
    // through the double path. Both use the same instance, so each must leave a state the other
    // can continue from.
    for (std::size_t start = 0; start < 20000; start += 100) {
        if ((start / 100) % 2 == 0) {
            instance.process(fin.left, fin.right, out.left, out.right, start, 100, 2);
        } else {
            instance.process(widened.left, widened.right, scratch.left, scratch.right, start, 100, 2);
            for (std::size_t i = start; i < start + 100; ++i) {
                out.left[i] = static_cast<float>(scratch.left[i]);
                out.right[i] = static_cast<float>(scratch.right[i]);
            }
        }
    }
    expectSameBits(out.left, reference.left);
    expectSameBits(out.right, reference.right);
}

TEST(StereoProcessor, InPlaceEqualsSeparateBuffers)
{
    const auto in = doubleMaterial(streamFrames, 6);
    const auto separate = processWhole(in, 4);
    // Copied because the call below overwrites its input, while the reference came from the
    // untouched material.
    auto buffers = in;
    Instance instance;
    processStereo(instance, buffers.left.data(), buffers.right.data(), buffers.left.data(),
                  buffers.right.data(), static_cast<std::int32_t>(streamFrames), 4);
    expectSameBits(buffers.left, separate.left);
    expectSameBits(buffers.right, separate.right);
}

TEST(StereoProcessor, FullyAliasedBuffersKeepTheRightResult)
{
    // One buffer for all four ports: the right result is written last.
    const auto in = doubleMaterial(5000, 7);
    const Stereo<double> mono{in.left, in.left};
    const auto separate = processWhole(mono, 1);
    auto buffer = in.left;
    Instance instance;
    // Both inputs of a frame must be read before either output is stored; otherwise the right
    // channel would process the left channel's result.
    processStereo(instance, buffer.data(), buffer.data(), buffer.data(), buffer.data(), 5000, 1);
    expectSameBits(buffer, separate.right);
}

TEST(StereoProcessor, ChannelsAreIndependent)
{
    const auto in = doubleMaterial(50000, 8);
    const auto base = processWhole(in, 1);
    auto changed = in;
    test::TestSignal other(99);
    // Only the left input is replaced. The left output may change, so just the right one is
    // compared with the base run.
    changed.left = other.doubles(50000);
    const auto out = processWhole(changed, 1);
    expectSameBits(out.right, base.right);

    // Same input on both sides differs only through the seeds.
    const Stereo<double> twin{in.left, in.left};
    const auto sameSeeds = processWhole(twin, 1, Instance(77u, 77u));
    expectSameBits(sameSeeds.left, sameSeeds.right);
}

TEST(StereoProcessor, EmptyCallsTouchNothing)
{
    Instance instance;
    std::vector<float> in(4, 0.7f);
    std::vector<float> outL(4, 3.0f);
    std::vector<float> outR(4, 3.0f);
    // The last value is the smallest 32-bit integer, written as a subtraction because 2147483648
    // does not fit in an int. Negating it or converting it to an unsigned count would give a huge
    // length.
    for (std::int32_t frames : {0, -1, -2147483647 - 1}) {
        instance.process(in, in, outL, outR, 0, frames, 1);
    }
    // 3.0 is above the output ceiling, so a processed sample could not be mistaken for the
    // untouched filler.
    for (float v : outL) {
        EXPECT_BITS_EQ(v, 3.0f);
    }
    EXPECT_BITS_EQ(instance.leftClipper.heldSample, 0.0);
    EXPECT_EQ(instance.leftJitter.state, 4294967255u);
}

TEST(StereoProcessor, JitterAdvancesOncePerFrameAfterTheClip)
{
    // Frame 0 uses the seed itself; frame 1 the seed advanced once.
    Instance instance(1u, 1u);
    std::vector<double> in{5.0, 5.0};
    std::vector<double> outL(2), outR(2);
    instance.process(in, in, outL, outR, 0, 1, 1);
    // A lone clipper is given the same sample and an explicit jitter value, so it predicts the
    // left channel's held sample without using a JitterSource.
    ChannelClipper expected;
    expected.processSample(5.0, 1, 1u);
    EXPECT_BITS_EQ(instance.leftClipper.heldSample, expected.heldSample);
    // 270369 is the state one advance after 1. Had the jitter moved before the clip, frame 0 would
    // have used this value and the held samples above would be compared across different jitters.
    EXPECT_EQ(instance.leftJitter.state, 270369u);
    instance.process(in, in, outL, outR, 1, 1, 1);
    // The expected clipper still holds the result of frame 0, so this checks the carried sample as
    // well as the second jitter value.
    EXPECT_BITS_EQ(outL[1], expected.processSample(5.0, 1, 270369u));
}

} // namespace
} // namespace brinkwall
