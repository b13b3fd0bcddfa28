// The metered instance (CLAP, VST 3, LV2) over random histories of calls:
// its audio bit for bit the reference's, and its readings bit for bit those
// of a meter that measures each block from the input the host gave and the
// output the host finds, whatever the blocks: both sample types on one
// instance, block lengths across window ends, rate changes, resets, meters
// switched off and on, buffers in place, crossed and shared, on every
// frame loop. BRINKWALL_HISTORY_SEEDS=N runs N seeds instead of a few.
#include "engine/loop_path.h"
#include "engine/stereo_reference.h"
#include "engine/wide_kernel.h"
#include "meters/clip_meter.h"
#include "product/metered_stereo.h"
#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

class MeteredHistory : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override
    {
#if defined(BRINKWALL_SSE2)
        if (GetParam() == static_cast<int>(LoopPath::wideAvx2) && !wide::avx2Usable()) {
            GTEST_SKIP() << "this processor or system does not run AVX2 code";
        }
        forceLoopPath(static_cast<LoopPath>(GetParam()));
#endif
    }
    void TearDown() override
    {
        chooseLoopPathAutomatically();
    }
};

std::string pathName(const ::testing::TestParamInfo<int>& path)
{
    return path.param == 0 ? "Sse2" : path.param == 1 ? "WideBaseline" : "WideAvx2";
}

INSTANTIATE_TEST_SUITE_P(Paths, MeteredHistory, ::testing::Values(0, 1, 2), pathName);

template <typename Sample> Sample material(test::TestSignal& s, int kind)
{
    switch (kind == 0 ? 0 : s.below(5)) {
    case 0:
        return static_cast<Sample>((s.unit() * 2.0 - 1.0) * 0.5);
    case 1:
        return static_cast<Sample>((s.unit() * 2.0 - 1.0) * 2.5);
    case 2:
        return static_cast<Sample>(s.next());
    case 3:
        return static_cast<Sample>(s.below(2) == 0 ? 0.0 : -0.0);
    default:
        return static_cast<Sample>((s.unit() * 2.0 - 1.0) * 1.05);
    }
}

struct History {
    MeteredStereo metered;
    StereoState reference;
    ClipMeter expected;
};

template <typename Sample> void runCall(test::TestSignal& s, History& h, const std::string& where)
{
    static const std::int32_t lengths[] = {1,   2,   15,  16,  17,   31,   32,   33,   127,  128,
                                           129, 511, 512, 513, 2047, 2048, 4095, 4096, 4097, 4410};
    const std::int32_t n =
        s.below(3) == 0 ? static_cast<std::int32_t>(1 + s.below(9000)) : lengths[s.below(std::size(lengths))];
    const auto size = static_cast<std::size_t>(n);
    const std::size_t room = size + 8;
    std::vector<Sample> arena(4 * room);
    const std::size_t a = 1, b = room + 1, c = 2 * room, d = 3 * room;
    std::size_t at[4] = {a, b, c, d};
    switch (s.below(5)) {
    case 0: // in place
        at[2] = a;
        at[3] = b;
        break;
    case 1: // each output on the other channel's input
        at[2] = b;
        at[3] = a;
        break;
    case 2: // both outputs in one buffer
        at[3] = c;
        break;
    default:
        break;
    }
    const int kind = static_cast<int>(s.below(3));
    std::vector<Sample> inLeft(size), inRight(size);
    for (std::size_t i = 0; i < size; ++i) {
        inLeft[i] = material<Sample>(s, kind);
        inRight[i] = material<Sample>(s, kind);
    }
    std::copy(inLeft.begin(), inLeft.end(), arena.begin() + static_cast<std::ptrdiff_t>(at[0]));
    std::copy(inRight.begin(), inRight.end(), arena.begin() + static_cast<std::ptrdiff_t>(at[1]));
    std::vector<Sample> got = arena, want = arena;
    h.metered.process<Sample>(got.data() + at[0], got.data() + at[1], got.data() + at[2], got.data() + at[3],
                              static_cast<std::uint32_t>(n));
    processStereoReference(h.reference, want.data() + at[0], want.data() + at[1], want.data() + at[2],
                           want.data() + at[3], n, h.metered.stereo.rateMultiple);
    for (std::size_t i = 0; i < arena.size(); ++i) {
        ASSERT_EQ(test::bitsOf(got[i]), test::bitsOf(want[i]))
            << where << ", " << n << " frames, sample " << i;
    }
    if (!h.metered.metering) {
        return;
    }
    h.expected.measure<Sample>(inLeft.data(), inRight.data(), want.data() + at[2], want.data() + at[3],
                               static_cast<std::uint32_t>(n));
    for (int k = 0; k < meterCount; ++k) {
        ASSERT_EQ(test::bitsOf(h.metered.meter.reading(k)), test::bitsOf(h.expected.reading(k)))
            << where << ", " << n << " frames of " << sizeof(Sample) * 8 << "-bit samples, meter " << k
            << ": " << h.metered.meter.reading(k) << " where the buffers give " << h.expected.reading(k);
    }
}

void runHistory(std::uint64_t seed)
{
    test::TestSignal s(seed);
    History h;
    h.reference = h.metered.stereo.stereo;
    for (int call = 0; call < 200; ++call) {
        const std::string where = "seed " + std::to_string(seed) + ", call " + std::to_string(call);
        const auto event = s.below(30);
        if (event == 0) {
            static const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 705600.0, 5.0};
            const double rate = rates[s.below(std::size(rates))];
            h.metered.setHostRate(rate);
            h.expected.setRate(rate);
        } else if (event == 1) {
            h.metered.forgetThePast();
            h.reference = h.metered.stereo.stereo;
            h.expected.reset();
        } else if (event == 2) {
            const bool on = s.below(2) == 0;
            if (on && !h.metered.metering) {
                h.expected.reset();
            }
            h.metered.setMetering(on);
        }
        if (s.below(2) == 0) {
            runCall<float>(s, h, where);
        } else {
            runCall<double>(s, h, where);
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(MeteredHistory, GivesTheReferenceAudioAndTheBuffersReadings)
{
    const char* seeds = std::getenv("BRINKWALL_HISTORY_SEEDS");
    const std::uint64_t count = seeds != nullptr ? std::strtoull(seeds, nullptr, 10) : 4;
    for (std::uint64_t seed = 1; seed <= count && !HasFatalFailure(); ++seed) {
        runHistory(seed * 7919u + static_cast<std::uint64_t>(GetParam()));
    }
}

// A host that changes sample type between blocks: the float block's first
// outputs are the double block's last inputs narrowed, which differ from
// those inputs, so both count as changed, however long the float block.
TEST_P(MeteredHistory, CountsTheFirstOutputsAfterTheSampleTypeChanges)
{
    for (const std::uint32_t n : {1u, 2u, 16u, 40u, 600u, 4096u}) {
        MeteredStereo metered;
        ClipMeter expected;
        double doubleLeft[1] = {0.1}, doubleRight[1] = {-0.3}, doubleOut[2][1];
        metered.process<double>(doubleLeft, doubleRight, doubleOut[0], doubleOut[1], 1u);
        expected.measure<double>(doubleLeft, doubleRight, doubleOut[0], doubleOut[1], 1u);
        // Quiet floats up to the window's end, so the readings are published.
        const std::uint32_t frames = expected.window() - 1;
        std::vector<float> left(frames, 0.25f), right(frames, -0.25f), outLeft(frames), outRight(frames);
        for (std::uint32_t done = 0; done < frames; done += n) {
            const std::uint32_t m = frames - done < n ? frames - done : n;
            metered.process<float>(left.data() + done, right.data() + done, outLeft.data() + done,
                                   outRight.data() + done, m);
        }
        expected.measure<float>(left.data(), right.data(), outLeft.data(), outRight.data(), frames);
        EXPECT_GT(expected.reading(clippedMeter), 0.0f);
        EXPECT_EQ(test::bitsOf(metered.meter.reading(clippedMeter)),
                  test::bitsOf(expected.reading(clippedMeter)))
            << "float blocks of " << n << ": " << metered.meter.reading(clippedMeter)
            << " where the buffers give " << expected.reading(clippedMeter);
    }
}

} // namespace
} // namespace brinkwall
