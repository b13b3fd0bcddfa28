// What the loops tally of the output they write, against the output read
// back sample by sample: every loop the processor runs, every block size
// from 1 to 4096, float and double, bit for bit.
#include "engine/loop_path.h"
#include "engine/output_tally.h"
#include "engine/stereo_processor.h"
#include "engine/wide_kernel.h"
#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

using test::bitsOf;

// The reading-back measurement: each output against the input one frame
// before it (before[] for the first), in the host's sample type.
template <typename Sample>
void readBack(OutputTally& t, const std::vector<Sample>& in, const std::vector<Sample>& out, std::size_t from,
              std::size_t n, int channel)
{
    for (std::size_t k = from; k < from + n; ++k) {
        const double x = k == from ? t.before[channel] : static_cast<double>(in[k - 1]);
        const double y = static_cast<double>(out[k]);
        const double ay = std::fabs(y);
        t.peak = ay > t.peak ? ay : t.peak;
        if (x == x && y == y && x != y) {
            ++t.changed;
            const double q = std::fabs(x) / ay;
            t.ratio = q > t.ratio ? q : t.ratio;
        }
    }
}

struct Material {
    const char* name;
    double (*value)(test::TestSignal& s, std::size_t i, int channel);
};

double partials(double t)
{
    return 0.5 * std::sin(t * 0.031) + 0.25 * std::sin(t * 0.173) + 0.1 * std::sin(t * 0.71);
}

// Quiet stretches that never move and ones that often do, clipping sparse
// and dense, on long runs and turning at every frame, and the awkward values.
const Material materials[] = {
    {"quiet", [](test::TestSignal&, std::size_t i, int c) { return partials(double(i) + 300.0 * c); }},
    {"hot", [](test::TestSignal&, std::size_t i, int c) { return 3.0 * partials(double(i) + 300.0 * c); }},
    {"noise 0.5", [](test::TestSignal& s, std::size_t, int) { return (s.unit() * 2.0 - 1.0) * 0.5; }},
    {"noise 2", [](test::TestSignal& s, std::size_t, int) { return (s.unit() * 2.0 - 1.0) * 2.0; }},
    {"sine 16 kHz",
     [](test::TestSignal&, std::size_t i, int c) {
         return 2.0 * std::sin((double(i) + c) * (6.283185307179586 * 16000.0 / 44100.0));
     }},
    {"sparse",
     [](test::TestSignal& s, std::size_t, int) {
         return s.below(20) == 0 ? (s.unit() < 0.5 ? -1.5 : 1.5) : (s.unit() * 2.0 - 1.0) * 0.6;
     }},
    {"awkward", [](test::TestSignal& s, std::size_t, int) { return s.next(); }},
    {"silence", [](test::TestSignal&, std::size_t, int) { return 0.0; }},
    // Rising through most blocks: each block's last input is its largest,
    // and its output belongs to the next block.
    {"ramp", [](test::TestSignal&, std::size_t i,
                int c) { return (c == 0 ? 0.9 : -0.9) * double(i % 3000) / 3000.0; }},
};

// Blocks of every size from 1 to 40, then around the loops' widths and
// tiles up to 4096; a tally is carried over a few blocks and started again,
// as a meter's window is.
const std::size_t blockSizes[] = {1,    2,    3,    4,    5,    6,    7,    8,    9,   10,  11,  12,  13,
                                  14,   15,   16,   17,   18,   19,   20,   21,   22,  23,  24,  25,  26,
                                  27,   28,   29,   30,   31,   32,   33,   34,   35,  36,  37,  38,  39,
                                  40,   63,   64,   65,   127,  128,  129,  255,  256, 257, 511, 512, 513,
                                  1000, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096};

template <typename Sample> void expectTallyAsReadBack(const Material& m, std::int32_t rateMultiple)
{
    std::size_t frames = 0;
    for (const std::size_t n : blockSizes) {
        frames += n;
    }
    test::TestSignal signal(11);
    std::vector<Sample> inL(frames), inR(frames), outL(frames), outR(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = static_cast<Sample>(m.value(signal, i, 0));
        inR[i] = static_cast<Sample>(m.value(signal, i, 1));
    }
    StereoState stereo;
    stereo.leftJitter.state = 0x9E3779B9u;
    stereo.rightJitter.state = 4294948829u;
    OutputTally tally, expected;
    std::size_t done = 0, block = 0;
    for (const std::size_t n : blockSizes) {
        if (block++ % 3 == 0) {
            // A fresh window: the inputs before it kept, nothing counted.
            tally = OutputTally{{tally.before[0], tally.before[1]}};
            expected = tally;
        }
        processStereo(stereo, inL.data() + done, inR.data() + done, outL.data() + done, outR.data() + done,
                      static_cast<std::int32_t>(n), rateMultiple, &tally);
        readBack(expected, inL, outL, done, n, 0);
        readBack(expected, inR, outR, done, n, 1);
        expected.before[0] = static_cast<double>(inL[done + n - 1]);
        expected.before[1] = static_cast<double>(inR[done + n - 1]);
        done += n;
        const std::string where = std::string(m.name) + ", block of " + std::to_string(n) + " ending at " +
                                  std::to_string(done) + ", rate multiple " + std::to_string(rateMultiple);
        ASSERT_EQ(tally.changed, expected.changed) << where;
        ASSERT_EQ(bitsOf(tally.peak), bitsOf(expected.peak)) << where;
        ASSERT_EQ(bitsOf(tally.ratio), bitsOf(expected.ratio)) << where;
        ASSERT_EQ(bitsOf(tally.before[0]), bitsOf(expected.before[0])) << where;
        ASSERT_EQ(bitsOf(tally.before[1]), bitsOf(expected.before[1])) << where;
    }
}

std::vector<LoopPath> pathsHere()
{
#if defined(BRINKWALL_SSE2)
    std::vector<LoopPath> paths{LoopPath::sse2, LoopPath::wideBaseline};
    if (wide::avx2Usable()) {
        paths.push_back(LoopPath::wideAvx2);
    }
    return paths;
#else
    return {LoopPath::sse2};
#endif
}

TEST(OutputTally, EveryLoopTalliesWhatItWritesAsTheOutputReadBack)
{
    for (const LoopPath path : pathsHere()) {
        forceLoopPath(path);
        for (const Material& m : materials) {
            for (const std::int32_t rateMultiple : {1, 3, 4}) {
                SCOPED_TRACE(static_cast<int>(path));
                expectTallyAsReadBack<float>(m, rateMultiple);
                expectTallyAsReadBack<double>(m, rateMultiple);
            }
        }
    }
    chooseLoopPathAutomatically();
}

// The first outputs are compared with before[], whatever the engine holds:
// a meter started mid-stream compares with 0 while the engine holds the
// last input; a ratio carried in is only ever raised.
TEST(OutputTally, TheFirstOutputFollowsTheInputBeforeTheBlockAsTheTallySaysIt)
{
    for (const LoopPath path : pathsHere()) {
        forceLoopPath(path);
        for (const std::int32_t n : {1, 17, 40, 512}) {
            std::vector<double> in(static_cast<std::size_t>(n), 0.25), outL(in.size()), outR(in.size());
            StereoState stereo;
            stereo.leftClipper.heldSample = stereo.rightClipper.heldSample = 0.25;
            OutputTally tally{{0.5, -0.0}};
            tally.ratio = 1.5;
            processStereo(stereo, in.data(), in.data(), outL.data(), outR.data(), n, 1, &tally);
            // Left: 0.25 after 0.5, a ratio of 2; right: 0.25 after -0, changed, ratio 0.
            EXPECT_EQ(tally.changed, 2u) << n;
            EXPECT_EQ(bitsOf(tally.ratio), bitsOf(2.0)) << n;
            EXPECT_EQ(bitsOf(tally.peak), bitsOf(0.25)) << n;
            EXPECT_EQ(bitsOf(tally.before[0]), bitsOf(0.25)) << n;
        }
    }
    chooseLoopPathAutomatically();
}

} // namespace
} // namespace brinkwall
