// The fast frame loop against the readable reference, bit for bit.
#include "engine/jitter_jump.h"
#include "engine/jitter_quotient.h"
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "support/bits.h"
#include "support/forced_loop_path.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

// Feeds identical input and identical starting state to processStereo and processStereoReference,
// then requires the same output bits and an equal StereoState. Each FastLoop test repeats for the
// loop paths its fixture is instantiated with, while the helper templates build the material, cut
// it into blocks and hand both sides the same cuts. State is carried from block to block, so the
// order of the blocks matters and both sides must see the same one. Separate buffers, overlapping
// buffers and inputs copied ahead in stretches are each covered. The last test stands apart from
// the loop paths and checks that jumping the jitter state ahead equals stepping it.
class FastLoop : public test::ForcedLoopPath {};
// Tests written with TEST_P are repeated for each value from everyLoopPath(); the plain TEST on
// the jitter jump at the end runs once.
INSTANTIATE_TEST_SUITE_P(Paths, FastLoop, test::everyLoopPath(), test::loopPathName);

// Both sides run through the whole stream before anything is compared. A failed ASSERT leaves this
// helper but not the test that called it, so the caller goes on to its next rate multiple.
template <typename Sample> void compareOverStream(std::int32_t rateMultiple, std::uint64_t seed)
{
    const std::size_t frames = 60000;
    test::TestSignal signal(seed);
    std::vector<Sample> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<Sample>(signal.next());
        right[i] = static_cast<Sample>(signal.next());
    }
    StereoState fast, reference;
    // Both sides need the same jitter start, or their outputs could not be compared bit for bit.
    // The left start varies with the seed; the right one sits at the largest 32-bit value.
    fast.leftJitter.state = reference.leftJitter.state = 1u + static_cast<std::uint32_t>(signal.bits());
    fast.rightJitter.state = reference.rightJitter.state = 0xFFFFFFFFu;
    std::vector<Sample> fastL(frames), fastR(frames), refL(frames), refR(frames);

    // Block sizes from 1 up, so the state crosses every kind of boundary.
    std::size_t done = 0;
    std::size_t block = 1;
    while (done < frames) {
        // The last block is cut to what remains. Blocks of 1 to 345 cover 345 * 346 / 2 = 59685
        // frames, so the next one, due to be 346 long, becomes 315.
        const std::size_t n = block < frames - done ? block : frames - done;
        const auto count = static_cast<std::int32_t>(n);
        processStereo(fast, left.data() + done, right.data() + done, fastL.data() + done, fastR.data() + done,
                      count, rateMultiple);
        processStereoReference(reference, left.data() + done, right.data() + done, refL.data() + done,
                               refR.data() + done, count, rateMultiple);
        done += n;
        block = block < 600 ? block + 1 : 1 + static_cast<std::size_t>(signal.below(5000));
    }
    for (std::size_t i = 0; i < frames; ++i) {
        // Bits are compared because == would accept -0 for +0 and would reject a NaN against an
        // identical NaN.
        ASSERT_EQ(test::bitsOf(fastL[i]), test::bitsOf(refL[i]))
            << "rate multiple " << rateMultiple << ", frame " << i;
        ASSERT_EQ(test::bitsOf(fastR[i]), test::bitsOf(refR[i]))
            << "rate multiple " << rateMultiple << ", frame " << i;
    }
    // Equal output is not enough: a difference left in the state after the last block would show
    // up only in a later call.
    EXPECT_TRUE(fast == reference);
}

TEST_P(FastLoop, EqualsTheReferenceAtEveryRateMultipleOnBothPaths)
{
    for (std::int32_t rateMultiple = 1; rateMultiple <= 16; ++rateMultiple) {
        compareOverStream<double>(rateMultiple, static_cast<std::uint64_t>(rateMultiple));
        // Adding 100 keeps the float seeds (101 to 116) apart from the double seeds (1 to 16), so
        // the two sample types see different material.
        compareOverStream<float>(rateMultiple, 100u + static_cast<std::uint64_t>(rateMultiple));
    }
}

// The path each stretch takes follows how densely it clips and how long
// the block is (the SSE2 loop for sparse clips, the exact step for short
// blocks and middling shares on short tiles, the kernels above): a stream
// of each share beyond the threshold, random sides or same-side runs, in
// blocks on either side of every length the choice looks at.
template <typename Sample> void compareAtShare(double percent, bool runs, std::int32_t rateMultiple)
{
    const std::size_t frames = 24000;
    // The seed depends on share and side pattern alone: 0.5 % gives 5, or 1005 with runs. Rate
    // multiple and sample type are left out, so those variants start from the same random
    // sequence.
    test::TestSignal signal(static_cast<std::uint64_t>(percent * 10.0) + (runs ? 1000u : 0u));
    std::vector<Sample> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        for (Sample* x : {&left[i], &right[i]}) {
            // The draw is made for each sample, not each frame. At 20 % a frame has at least one
            // channel beyond the threshold in about 1 - 0.8 * 0.8 = 36 % of cases.
            const bool beyond = signal.unit() * 100.0 < percent;
            const double size = beyond ? clipThreshold + signal.unit() * 1.5 : signal.unit() * clipThreshold;
            // With runs, frames 0 to 49 are positive and 50 to 99 negative, in both channels
            // together. No random number is drawn for the sign then, so the two patterns also
            // differ in their sizes.
            const bool negative = runs ? (i / 50) % 2 == 1 : signal.unit() < 0.5;
            *x = static_cast<Sample>(negative ? -size : size);
        }
    }
    StereoState fast, reference;
    fast.leftJitter.state = reference.leftJitter.state = 987654321u;
    fast.rightJitter.state = reference.rightJitter.state = 4294967295u;
    std::vector<Sample> fastL(frames), fastR(frames), refL(frames), refR(frames);
    // One round of these lengths takes 6665 frames. Three rounds cover 19995 of the 24000, and the
    // fourth ends with the 4096 block cut to 1436, so the lengths recur at different places in the
    // stream.
    const std::size_t blocks[] = {1,   2,   15,  16,  31,  32,  33,  64,  127,
                                  128, 129, 200, 255, 256, 257, 511, 512, 4096};
    std::size_t done = 0;
    for (std::size_t k = 0; done < frames; ++k) {
        const std::size_t n = std::min(blocks[k % std::size(blocks)], frames - done);
        const auto count = static_cast<std::int32_t>(n);
        processStereo(fast, left.data() + done, right.data() + done, fastL.data() + done, fastR.data() + done,
                      count, rateMultiple);
        processStereoReference(reference, left.data() + done, right.data() + done, refL.data() + done,
                               refR.data() + done, count, rateMultiple);
        done += n;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(test::bitsOf(fastL[i]), test::bitsOf(refL[i])) << percent << " % beyond, frame " << i;
        ASSERT_EQ(test::bitsOf(fastR[i]), test::bitsOf(refR[i])) << percent << " % beyond, frame " << i;
    }
    EXPECT_TRUE(fast == reference);
}

TEST_P(FastLoop, EveryShareBeyondTheThresholdAndBlockLengthGivesTheReference)
{
    // Nine shares, two side patterns, three rate multiples and two sample types make 108 streams
    // for each loop path.
    for (const double percent : {0.5, 3.0, 6.0, 9.0, 14.0, 20.0, 35.0, 60.0, 100.0}) {
        for (const bool runs : {false, true}) {
            for (const std::int32_t rateMultiple : {1, 3, 4}) {
                compareAtShare<float>(percent, runs, rateMultiple);
                compareAtShare<double>(percent, runs, rateMultiple);
            }
        }
    }
}

TEST_P(FastLoop, ContinuesFromAnyRecordState)
{
    // Held samples the input alone would rarely leave behind. The threshold lies near 0.9085, so
    // 0.94 is just past it and 1.75 well past it; the rest are huge, not finite, zero or the
    // smallest subnormal.
    const double starts[] = {0.0,
                             1.75,
                             -1.75,
                             0.94,
                             -0.94,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             5e-324};
    test::TestSignal signal(77);
    for (double heldLeft : starts) {
        for (int flags = 0; flags < 4; ++flags) {
            StereoState fast, reference;
            for (StereoState* r : {&fast, &reference}) {
                r->leftClipper.heldSample = heldLeft;
                // The right channel holds the negated value, so one pass tries both signs at once,
                // including -0 and a NaN with its sign flipped.
                r->rightClipper.heldSample = -heldLeft;
                // The two bits of flags are crossed between the channels: 1 sets high on the left
                // and low on the right, 2 the reverse, 3 sets both flags on both channels and 0
                // sets none.
                r->leftClipper.clippedHigh = (flags & 1) != 0;
                r->leftClipper.clippedLow = (flags & 2) != 0;
                r->rightClipper.clippedHigh = (flags & 2) != 0;
                r->rightClipper.clippedLow = (flags & 1) != 0;
                r->leftJitter.state = 12345u;
                r->rightJitter.state = 4294967295u;
            }
            // Both channels read this one input vector but write to separate outputs. Whatever
            // differs between them therefore comes from their records and jitter states.
            std::vector<double> in = signal.doubles(8), fastOut(8), refOut(8), fastR(8), refR(8);
            // The state is not set again between rate multiples. Only the call with 1 starts from
            // the prepared record; 3 and 16 continue from what the calls before them left.
            for (std::int32_t rateMultiple : {1, 3, 16}) {
                processStereo(fast, in.data(), in.data(), fastOut.data(), fastR.data(), 8, rateMultiple);
                processStereoReference(reference, in.data(), in.data(), refOut.data(), refR.data(), 8,
                                       rateMultiple);
                for (std::size_t i = 0; i < 8; ++i) {
                    ASSERT_EQ(test::bitsOf(fastOut[i]), test::bitsOf(refOut[i])) << heldLeft << " " << flags;
                    ASSERT_EQ(test::bitsOf(fastR[i]), test::bitsOf(refR[i])) << heldLeft << " " << flags;
                }
                EXPECT_TRUE(fast == reference);
            }
        }
    }
}

TEST_P(FastLoop, FloatsBesideTheThresholdMatchTheReference)
{
    // The threshold lies between two floats: both of them, their
    // neighbours and their negatives, in runs of quiet material.
    const float below = 0x1.d1282ep-1f;
    const float above = 0x1.d12830p-1f;
    // Two floats on each side of the threshold, in both signs, make eight values; 0.5 and -0.25
    // are the quiet ones. The below(10) draws further down must match this length.
    const float edges[] = {below,  above,  std::nextafter(below, 0.0f),  std::nextafter(above, 2.0f),
                           -below, -above, std::nextafter(-below, 0.0f), std::nextafter(-above, -2.0f),
                           0.5f,   -0.25f};
    test::TestSignal signal(2024);
    const std::size_t frames = 20000;
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = edges[signal.below(10)];
        right[i] = edges[signal.below(10)];
    }
    StereoState fast, reference;
    std::vector<float> fastL(frames), fastR(frames), refL(frames), refR(frames);
    // Here block itself is not shortened, only count. Blocks of 1 to 199 cover 19900 frames, the
    // 200th is passed as 100, and done then steps to 20100, which still ends the loop.
    for (std::size_t done = 0, block = 1; done < frames; done += block, ++block) {
        const auto count = static_cast<std::int32_t>(block < frames - done ? block : frames - done);
        processStereo(fast, left.data() + done, right.data() + done, fastL.data() + done, fastR.data() + done,
                      count, 1);
        processStereoReference(reference, left.data() + done, right.data() + done, refL.data() + done,
                               refR.data() + done, count, 1);
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(test::bitsOf(fastL[i]), test::bitsOf(refL[i])) << "frame " << i;
        ASSERT_EQ(test::bitsOf(fastR[i]), test::bitsOf(refR[i])) << "frame " << i;
    }
    EXPECT_TRUE(fast == reference);
}

// One arena holds all four buffers; `starts` places them, possibly
// overlapping. The processor and the reference run on copies of the same
// arena and must leave it, and the state, bit for bit the same. `keptFirst`
// runs the processor as the metered layer does: in stretches no longer than
// framesReadBeforeWritten (and 37), each stretch's input copied first.
template <typename Sample>
void compareLayout(const std::size_t (&starts)[4], std::int32_t rateMultiple, bool keptFirst = false)
{
    // Must stay below the 320 samples reserved from the highest start, or the last buffer would
    // run past the arena.
    const std::int32_t frames = 301;
    test::TestSignal signal(starts[0] * 131u + starts[1] * 37u + starts[2] * 7u + starts[3]);
    std::vector<Sample> arena(
        std::max<std::size_t>(4 * 320 + 8, *std::max_element(starts, starts + 4) + 320));
    for (Sample& v : arena) {
        // Mostly quiet, so the paired quiet path sees the overlap.
        v = static_cast<Sample>(signal.below(3) == 0 ? signal.next() : signal.next() * 0.25);
    }
    // Inputs and outputs share the arena, so each side needs its own copy: a run may overwrite the
    // input it has yet to read.
    std::vector<Sample> fastArena = arena, refArena = arena;
    StereoState fast, reference;
    const auto run = [&](std::vector<Sample>& a, StereoState& r, bool useReference) {
        Sample* p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = a.data() + starts[k];
        }
        // Blocks grow by 7: 1, 8, 15 and so on up to 57 cover 261 frames, and the next, 64, is cut
        // to 40.
        for (std::int32_t done = 0, block = 1; done < frames; done += block, block += 7) {
            const std::int32_t n = block < frames - done ? block : frames - done;
            if (useReference) {
                // The reference works directly on the overlapping pointers, so its result defines
                // what an overlap must give.
                processStereoReference(r, p[0] + done, p[1] + done, p[2] + done, p[3] + done, n,
                                       rateMultiple);
            } else if (keptFirst) {
                // Copying input ahead is right only while no output of the stretch lands on an
                // input frame of the same stretch still to come. With an output 3 samples ahead of
                // its input, frame 0 writes input frame 3. A stretch of 3 copies frames 0 to 2 and
                // picks up the new frame 3 next time; a stretch of 4 would have kept the old one.
                const std::uintptr_t most = framesReadBeforeWritten<Sample>(p[0], p[1], p[2], p[3]);
                // The comparison comes before the cast because most can be UINTPTR_MAX, which does
                // not fit 32 bits. The stretch must be at least 1 for the loop below to advance.
                const std::int32_t stretch = most < 37 ? static_cast<std::int32_t>(most) : 37;
                for (std::int32_t at = done; at < done + n; at += stretch) {
                    // The last stretch stops at the end of the block: a block of 8 in stretches of
                    // 3 runs as 3, 3 and 2.
                    const std::int32_t m = std::min(stretch, done + n - at);
                    // The copies are taken anew for each stretch, after the previous stretch has
                    // written, so they contain any output that landed on these inputs.
                    const std::vector<Sample> left(p[0] + at, p[0] + at + m), right(p[1] + at, p[1] + at + m);
                    processStereo(r, left.data(), right.data(), p[2] + at, p[3] + at, m, rateMultiple);
                }
            } else {
                processStereo(r, p[0] + done, p[1] + done, p[2] + done, p[3] + done, n, rateMultiple);
            }
        }
    };
    run(fastArena, fast, false);
    run(refArena, reference, true);
    // The whole arena is compared, gaps included, so a write outside the output buffers fails as
    // well.
    for (std::size_t i = 0; i < arena.size(); ++i) {
        ASSERT_EQ(test::bitsOf(fastArena[i]), test::bitsOf(refArena[i]))
            << "starts " << starts[0] << " " << starts[1] << " " << starts[2] << " " << starts[3]
            << ", rate multiple " << rateMultiple << ", sample " << i;
    }
    EXPECT_TRUE(fast == reference);
}

TEST_P(FastLoop, EveryBufferLayoutGivesTheReferenceResult)
{
    // Each pair of the four buffers (inL, inR, outL, outR) shifted by -2..+2
    // samples against each other, the others apart; offset 0 is in place.
    for (int a = 0; a < 4; ++a) {
        // Ordered pairs are used: moving an output onto an input and moving that input onto the
        // output give the same overlap, but leave the pair in different places relative to the
        // other two buffers.
        for (int b = 0; b < 4; ++b) {
            if (a == b) {
                continue;
            }
            for (int offset = -2; offset <= 2; ++offset) {
                std::size_t starts[4] = {4, 324, 644, 964};
                // The sum is formed in int so that a negative offset works. The lowest start is 4,
                // so -2 still leaves 2.
                starts[b] = static_cast<std::size_t>(static_cast<int>(starts[a]) + offset);
                for (std::int32_t rateMultiple : {1, 2, 3}) {
                    compareLayout<double>(starts, rateMultiple);
                    compareLayout<float>(starts, rateMultiple);
                }
            }
        }
    }
    // Several pointers shifted at once: each output one sample ahead of or
    // behind its own input, and a chain of all four within two samples.
    const std::size_t layouts[][4] = {{4, 324, 5, 325}, {5, 325, 4, 324}, {4, 5, 5, 6}, {6, 5, 5, 4}};
    for (const auto& starts : layouts) {
        for (std::int32_t rateMultiple : {1, 16}) {
            compareLayout<double>(starts, rateMultiple);
            compareLayout<float>(starts, rateMultiple);
        }
    }
}

TEST_P(FastLoop, StretchesReadBeforeWrittenGiveTheReferenceResult)
{
    // Each output shifted against each input (and the other output), near and
    // beyond the stretch cap, and each output ahead of or behind its own
    // input at once.
    for (int a = 0; a < 4; ++a) {
        // Only the outputs (2 and 3) are moved, since the limit on a stretch comes from an output
        // lying ahead of an input.
        for (int b = 2; b < 4; ++b) {
            // The values 36, 37 and 38 surround the cap of 37: below it the distance sets the
            // stretch, above it the cap does. Negative offsets put the output behind, where it
            // overwrites frames already read.
            for (const int offset : {-200, -64, -37, -36, -3, -2, -1, 0, 1, 2, 3, 36, 37, 38, 64, 200}) {
                // The first start is 204 so that an offset of -200 still gives 4. At the other end
                // 1164 + 200 = 1364, for which compareLayout enlarges the arena to 1684 samples.
                std::size_t starts[4] = {204, 524, 844, 1164};
                if (a == b) {
                    continue;
                }
                starts[b] = static_cast<std::size_t>(static_cast<int>(starts[a]) + offset);
                compareLayout<double>(starts, 1, true);
                compareLayout<float>(starts, 3, true);
            }
        }
    }
    // In the last layout each output lies 200 samples ahead of its own input, so the cap sets the
    // stretch rather than the distance.
    const std::size_t layouts[][4] = {{4, 324, 5, 325}, {5, 325, 4, 324}, {4, 5, 5, 6}, {4, 324, 204, 524}};
    for (const auto& starts : layouts) {
        compareLayout<double>(starts, 16, true);
        compareLayout<float>(starts, 1, true);
    }
    // The distance an output lies ahead of an input, or no limit.
    std::vector<float> arena(1000);
    float* x = arena.data();
    EXPECT_EQ(framesReadBeforeWritten<float>(x, x + 500, x + 3, x + 503), 3u);
    // The smallest distance counts, across channels too: the left output lies 1 sample ahead of
    // the right input.
    EXPECT_EQ(framesReadBeforeWritten<float>(x, x + 500, x + 501, x + 503), 1u);
    // The left output lies behind both inputs, and the right output lies on its own input and 10
    // behind the other. Neither sets a limit, so a distance of 0 is not returned as a stretch of
    // 0.
    EXPECT_EQ(framesReadBeforeWritten<float>(x + 510, x + 500, x, x + 500), UINTPTR_MAX);
}

// Copies the bit pattern; a cast would convert the integer's numeric value instead.
double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST_P(FastLoop, SignallingNaNsPassThroughUnchanged)
{
    // Signalling NaNs of both signs with short and long payloads, scattered
    // through quiet runs, beside clipped samples and across block edges,
    // held from before the first block, apart and in place; the reference
    // moves them without arithmetic, so they leave unquieted.
    const std::uint64_t signalling[] = {0x7ff0000000000001u, 0xfff5000000000000u, 0x7ff7ffffffffffffu,
                                        0xfff0000000000001u, 0x7ff4000000000123u, 0xfff2345678abcdefu};
    const double loud[] = {1.5, -1.5, 0.95, -0.95, 3.0, -3.0};
    const std::size_t frames = 6000;
    for (std::int32_t rateMultiple : {1, 2, 3}) {
        for (int density = 0; density < 3; ++density) {
            for (bool inPlace : {false, true}) {
                // The seed leaves out inPlace, so the separate and the in-place run see the same
                // material.
                test::TestSignal signal(900u + static_cast<std::uint64_t>(rateMultiple * 3 + density));
                std::vector<double> in[2] = {std::vector<double>(frames), std::vector<double>(frames)};
                for (std::vector<double>& channel : in) {
                    for (double& v : channel) {
                        const auto pick = signal.below(8);
                        if (pick == 0) {
                            v = fromBits(signalling[signal.below(6)]);
                        } else if (pick <= static_cast<std::uint64_t>(density * 2)) {
                            v = loud[signal.below(6)]; // clipping, from none to dense
                        } else {
                            v = signal.next() * 0.5;
                        }
                    }
                }
                StereoState fast, reference;
                for (StereoState* r : {&fast, &reference}) {
                    r->leftClipper.heldSample = fromBits(signalling[1]);
                    r->rightClipper.heldSample = fromBits(signalling[0]);
                    r->leftJitter.state = 4242u;
                    r->rightJitter.state = 99u;
                }
                // Outputs begin as copies of the input, so running in place needs only the input
                // pointers moved onto them. Each side has its own copy, since a run in place
                // destroys its input.
                std::vector<double> fastOut[2] = {in[0], in[1]}, refOut[2] = {in[0], in[1]};
                const double* fastIn[2] = {in[0].data(), in[1].data()};
                const double* refIn[2] = {in[0].data(), in[1].data()};
                if (inPlace) {
                    for (int c = 0; c < 2; ++c) {
                        fastIn[c] = fastOut[c].data();
                        refIn[c] = refOut[c].data();
                    }
                }
                for (std::size_t done = 0, block = 1; done < frames;
                     done += block, block = 1 + (block * 7) % 300) {
                    // Here block itself is shortened, so done lands exactly on frames. The lengths
                    // run 1, 8, 57, 100, 101, 108 and so on, staying between 1 and 300.
                    block = std::min(block, frames - done);
                    const auto count = static_cast<std::int32_t>(block);
                    processStereo(fast, fastIn[0] + done, fastIn[1] + done, fastOut[0].data() + done,
                                  fastOut[1].data() + done, count, rateMultiple);
                    processStereoReference(reference, refIn[0] + done, refIn[1] + done,
                                           refOut[0].data() + done, refOut[1].data() + done, count,
                                           rateMultiple);
                    // The state is checked after each block so that a failure points to the block
                    // that caused it. Held samples are printed as hex bits because a NaN printed
                    // as a number need not show its payload.
                    ASSERT_TRUE(fast == reference)
                        << "state after frame " << done + block << ", held " << std::hex
                        << test::bitsOf(fast.leftClipper.heldSample) << " "
                        << test::bitsOf(fast.rightClipper.heldSample) << ", reference "
                        << test::bitsOf(reference.leftClipper.heldSample) << " "
                        << test::bitsOf(reference.rightClipper.heldSample);
                }
                std::size_t passedThrough = 0;
                for (int c = 0; c < 2; ++c) {
                    for (std::size_t i = 0; i < frames; ++i) {
                        const std::uint64_t bits = test::bitsOf(refOut[c][i]);
                        // Counts NaNs that still have bit 51 clear, taken from the reference
                        // output, so the count does not depend on the fast loop.
                        passedThrough += std::isnan(refOut[c][i]) && (bits & (std::uint64_t{1} << 51)) == 0;
                        ASSERT_EQ(test::bitsOf(fastOut[c][i]), bits)
                            << "rate multiple " << rateMultiple << ", density " << density << ", in place "
                            << inPlace << ", channel " << c << ", frame " << i;
                    }
                }
                // Keeps the comparison from passing on material without such NaNs. About an eighth
                // of 12000 samples, some 1500, go in as signalling NaNs, and more than 300 must
                // come out.
                EXPECT_GT(passedThrough, frames / 20) << "the signalling NaNs reach the output";
            }
        }
    }
}

TEST(JitterJump, EqualsSteppingOneFrameAtATime)
{
    // Every power of two up to 2^22, its neighbours, and odd sizes, from
    // states at both ends of the range and in between.
    std::vector<std::uint32_t> counts = {0, 1, 2, 3, 7, 8, 9, 511, 4095, 100003, 5000000};
    for (std::uint32_t k = 1; k <= 22; ++k) {
        counts.push_back((1u << k) - 1u);
        counts.push_back(1u << k);
    }
    for (std::uint32_t start : {1u, 16386u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        JitterSource stepped;
        stepped.state = start;
        std::uint32_t done = 0;
        // The order matters because stepped only moves forward: a smaller count after a larger one
        // would be compared with a state already past it. Sorting also lets one walk of 5000000
        // steps serve the whole list for a start.
        std::sort(counts.begin(), counts.end());
        for (std::uint32_t n : counts) {
            for (; done < n; ++done) {
                stepped.advance();
            }
            // The jump is computed from start each time, while stepped carries on from the
            // previous count, so an error in one jump does not reach the next.
            ASSERT_EQ(jitterStateAfter(start, n), stepped.state) << start << " after " << n;
        }
    }
}

} // namespace
} // namespace brinkwall
