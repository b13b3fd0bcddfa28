// The wide kernel on streams made to sit on the edge of its comparisons,
// against the readable reference, bit for bit; and copies of it with a
// deliberate flaw, which the same streams must catch.
#include "engine/flawed_wide_kernels.h"
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brinkwall {
namespace {

double scaled(double v, std::int32_t rateMultiple)
{
    double sum = v;
    for (std::int32_t k = 0; k < rateMultiple; ++k) {
        sum += v;
    }
    return sum / static_cast<double>(rateMultiple);
}

// Clip runs whose next input is the held value the run leaves, one ulp
// either side of it, either of the two held values the frame could leave,
// or between them (where the frame's bit decides the next one), mixed with
// hot and quiet samples, NaN and infinities, and jumps to the other side.
std::vector<double> echoStream(std::size_t frames, std::int32_t rateMultiple, std::uint32_t jitterStart,
                               std::uint64_t seed)
{
    test::TestSignal signal(seed);
    ChannelClipper clipper;
    JitterSource jitter;
    jitter.state = jitterStart;
    std::vector<double> out;
    double x = 1.5;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back(x);
        const double g = 1.0 - (static_cast<double>(jitter.state) / jitterDivisor) * jitterDepth;
        const double h = 1.0 - g;
        const double c = g * clipThreshold;
        double side = x < 0.0 ? -1.0 : 1.0;
        const double rewrittenHeld = scaled(h * (h * (side * x) + c) + c, rateMultiple);
        const double resetHeld = scaled(h * outputCeiling + c, rateMultiple);
        clipper.processSample(x, rateMultiple, jitter.state);
        jitter.advance();
        const double held = side * clipper.heldSample;
        double next;
        switch (signal.below(12)) {
        case 0:
        case 1:
            next = held;
            break;
        case 2:
            next = std::nextafter(held, 4.0);
            break;
        case 3:
            next = std::nextafter(held, 0.0);
            break;
        case 4:
            next = 0.5 * (rewrittenHeld + resetHeld);
            break;
        case 5:
            next = rewrittenHeld;
            break;
        case 6:
            next = resetHeld;
            break;
        case 7:
            next = 0.95 + signal.unit() * 1.5;
            break;
        case 8:
            next = (signal.unit() * 2.0 - 1.0) * 0.9;
            break;
        case 9:
            next = signal.next();
            break;
        case 10:
            side = -side;
            next = 0.95 + signal.unit() * 1.5;
            break;
        default:
            next = held > clipThreshold ? held : 1.2;
        }
        x = side * next;
    }
    return out;
}

using Runner = void (*)(StereoState&, const double*, const double*, double*, double*, std::int32_t,
                        std::int32_t);

// Each kernel with the quiet run of its instruction set, and no lanes, so
// every dense tile reaches it (turning ones too, which the lanes or the
// exact step take in the plug-in).
template <wide::Kernel kernel>
constexpr wide::Path pathOf{kernel, wide::quietBaseline,        wide::quietBaseline,       nullptr, nullptr,
                            0,      wide::quietTalliedBaseline, wide::quietTalliedBaseline};
template <>
constexpr wide::Path pathOf<wide::clipAvx2>{
    wide::clipAvx2,         wide::quietAvx2,       wide::quietAvx2, nullptr, nullptr, 0,
    wide::quietTalliedAvx2, wide::quietTalliedAvx2};

// A wide path as the plug-in runs it.
template <const wide::Path* path>
void runLanes(StereoState& r, const double* inL, const double* inR, double* outL, double* outR,
              std::int32_t n, std::int32_t rateMultiple)
{
    if (rateMultiple == 1) {
        fast::processStereoWide<fast::Divide::byOne, path>(r, inL, inR, outL, outR, n, 1);
    } else if ((rateMultiple & (rateMultiple - 1)) == 0) {
        fast::processStereoWide<fast::Divide::byPowerOfTwo, path>(r, inL, inR, outL, outR, n, rateMultiple);
    } else {
        fast::processStereoWide<fast::Divide::byAny, path>(r, inL, inR, outL, outR, n, rateMultiple);
    }
}

template <wide::Kernel kernel>
void runWide(StereoState& r, const double* inL, const double* inR, double* outL, double* outR, std::int32_t n,
             std::int32_t rateMultiple)
{
    runLanes<&pathOf<kernel>>(r, inL, inR, outL, outR, n, rateMultiple);
}

// Clipping that changes side all the time, the material that once sent the
// kernel back to the exact step at nearly every frame: white noise at 2.0,
// sines at 2.0 from 8 kHz up, every sample beyond the threshold with a
// random sign, and the same with samples far beyond full scale (which can
// leave both flags set) and infinities among them.
std::vector<double> turningStream(std::size_t frames, std::uint64_t seed)
{
    test::TestSignal signal(seed);
    std::vector<double> out;
    while (out.size() < frames) {
        const std::uint64_t kind = signal.below(4);
        const auto run = static_cast<std::size_t>(1 + signal.below(700));
        const double hz = 8000.0 + signal.unit() * 14000.0;
        for (std::size_t k = 0; k < run && out.size() < frames; ++k) {
            const double sign = signal.below(2) == 0 ? 1.0 : -1.0;
            const double beyond = clipThreshold + 0.001 + signal.unit() * 1.1;
            switch (kind) {
            case 0:
                out.push_back(signal.unit() * 4.0 - 2.0);
                break;
            case 1:
                out.push_back(2.0 * std::sin(static_cast<double>(k) * 6.283185307179586 * hz / 44100.0));
                break;
            case 2:
                out.push_back(sign * beyond);
                break;
            default: {
                const std::uint64_t pick = signal.below(16);
                out.push_back(pick == 0   ? sign * 1.0e6
                              : pick == 1 ? sign * std::numeric_limits<double>::infinity()
                                          : sign * beyond);
            }
            }
        }
    }
    return out;
}

// The first frame at which `run` and the reference differ over these
// streams at this rate multiple, in blocks of 1 frame up; frames when none
// does, frames + 1 when only the state at the end does.
std::size_t firstDifference(Runner run, std::int32_t rateMultiple, const std::vector<double>& left,
                            const std::vector<double>& right, std::uint64_t seed)
{
    const std::size_t frames = left.size();
    StereoState tested, reference;
    tested.leftJitter.state = reference.leftJitter.state = 12345u + static_cast<std::uint32_t>(seed);
    tested.rightJitter.state = reference.rightJitter.state = 0xFFFFFFFFu;
    std::vector<double> testL(frames), testR(frames), refL(frames), refR(frames);
    test::TestSignal sizes(seed);
    for (std::size_t done = 0, block = 1; done < frames;) {
        const auto n = static_cast<std::int32_t>(block < frames - done ? block : frames - done);
        run(tested, left.data() + done, right.data() + done, testL.data() + done, testR.data() + done, n,
            rateMultiple);
        processStereoReference(reference, left.data() + done, right.data() + done, refL.data() + done,
                               refR.data() + done, n, rateMultiple);
        done += static_cast<std::size_t>(n);
        block = block < 300 ? block + 1 : 1 + static_cast<std::size_t>(sizes.below(3000));
    }
    for (std::size_t i = 0; i < frames; ++i) {
        if (test::bitsOf(testL[i]) != test::bitsOf(refL[i]) ||
            test::bitsOf(testR[i]) != test::bitsOf(refR[i])) {
            return i;
        }
    }
    return tested == reference ? frames : frames + 1;
}

std::size_t firstDifference(Runner run, std::int32_t rateMultiple, std::uint64_t seed)
{
    const std::size_t frames = 30000;
    return firstDifference(run, rateMultiple,
                           echoStream(frames, rateMultiple, 12345u + static_cast<std::uint32_t>(seed), seed),
                           echoStream(frames, rateMultiple, 0xFFFFFFFFu, seed + 1000), seed);
}

std::vector<Runner> kernels()
{
    std::vector<Runner> runners = {runWide<wide::clipBaseline>};
    if (wide::avx2Usable()) {
        runners.push_back(runWide<wide::clipAvx2>);
    }
    return runners;
}

TEST(WideKernel, EqualsTheReferenceOnTheEdgeOfEveryComparison)
{
    for (Runner run : kernels()) {
        for (std::int32_t rateMultiple = 1; rateMultiple <= 16; ++rateMultiple) {
            ASSERT_EQ(firstDifference(run, rateMultiple, static_cast<std::uint64_t>(rateMultiple)), 30000u)
                << "rate multiple " << rateMultiple
                << (run == runWide<wide::clipAvx2> ? ", AVX2" : ", baseline");
        }
    }
}

TEST(WideKernel, EqualsTheReferenceWhereClippingChangesSide)
{
    for (Runner run : kernels()) {
        for (std::int32_t rateMultiple = 1; rateMultiple <= 16; ++rateMultiple) {
            const auto seed = static_cast<std::uint64_t>(rateMultiple);
            const std::vector<double> left = turningStream(30000, seed),
                                      right = turningStream(30000, seed + 99);
            ASSERT_EQ(firstDifference(run, rateMultiple, left, right, seed), 30000u)
                << "rate multiple " << rateMultiple
                << (run == runWide<wide::clipAvx2> ? ", AVX2" : ", baseline");
        }
    }
}

TEST(WideKernel, TheEdgeStreamsCatchAFlawedKernel)
{
    // Without the carry between 64-frame words, and with the product
    // trusted on the edge at rate multiples above 1.
    bool caughtCarry = false, caughtBand = false;
    for (std::int32_t rateMultiple = 1; rateMultiple <= 16; ++rateMultiple) {
        const auto seed = static_cast<std::uint64_t>(rateMultiple);
        caughtCarry =
            caughtCarry || firstDifference(runWide<wide::clipWithoutCarry>, rateMultiple, seed) < 30000u;
        if (rateMultiple > 1) {
            caughtBand =
                caughtBand || firstDifference(runWide<wide::clipWithoutBand>, rateMultiple, seed) < 30000u;
        }
    }
    EXPECT_TRUE(caughtCarry);
    EXPECT_TRUE(caughtBand);
}

constexpr wide::Path mirroredRestart{wide::clipBaseline,         wide::quietBaseline,
                                     wide::quietBaseline,        wide::planMirroredRestart,
                                     wide::lanesMirroredRestart, 2,
                                     wide::quietTalliedBaseline, wide::quietTalliedBaseline};
constexpr wide::Path unbounded{wide::clipBaseline,         wide::quietBaseline,       wide::quietBaseline,
                               wide::planUnbounded,        wide::lanesUnbounded,      2,
                               wide::quietTalliedBaseline, wide::quietTalliedBaseline};

// Dense clipping within the lanes' bound: noise, sines from 500 Hz to 20 kHz
// at 1 to 3 times full scale (runs, and turns both ways at every frame),
// every sample beyond the threshold with a random sign, sparse clips among
// quiet noise, and samples on the threshold, beside it and beside the
// bound; with, in `faults`, stretches far beyond full scale, NaNs and
// infinities among them.
std::vector<double> laneStream(std::size_t frames, std::uint64_t seed, bool faults)
{
    test::TestSignal signal(seed);
    std::vector<double> out;
    const double edges[] = {clipThreshold,
                            -clipThreshold,
                            std::nextafter(clipThreshold, 2.0),
                            -std::nextafter(clipThreshold, 2.0),
                            std::nextafter(wide::laneBound, 0.0),
                            -std::nextafter(wide::laneBound, 0.0),
                            outputCeiling,
                            -outputCeiling};
    while (out.size() < frames) {
        const std::uint64_t kind = signal.below(faults ? 6 : 5);
        const auto run = static_cast<std::size_t>(1 + signal.below(400));
        const double hz = 500.0 + signal.unit() * 19500.0, size = 1.0 + signal.unit() * 2.0;
        const double share = signal.unit() * 0.3;
        for (std::size_t k = 0; k < run && out.size() < frames; ++k) {
            const double sign = signal.below(2) == 0 ? 1.0 : -1.0;
            switch (kind) {
            case 0:
                out.push_back((signal.unit() * 2.0 - 1.0) * size);
                break;
            case 1:
                out.push_back(size * std::sin(static_cast<double>(k) * 6.283185307179586 * hz / 44100.0));
                break;
            case 2:
                out.push_back(sign * (clipThreshold + 0.001 + signal.unit() * 2.0));
                break;
            case 3:
                out.push_back(signal.unit() < share ? sign * (1.0 + signal.unit())
                                                    : (signal.unit() * 2.0 - 1.0) * 0.5);
                break;
            case 4:
                out.push_back(signal.below(3) == 0 ? edges[signal.below(8)] : sign * 1.5);
                break;
            default:
                out.push_back(signal.below(8) == 0 ? signal.next() : sign * 1.2);
            }
        }
    }
    return out;
}

std::vector<Runner> laneRunners()
{
    std::vector<Runner> runners = {runLanes<&wide::baselinePath>};
    if (wide::avx2Usable()) {
        runners.push_back(runLanes<&wide::avx2Path>);
    }
    return runners;
}

TEST(LaneKernel, EqualsTheReferenceOnDenseBoundedAndFaultyMaterial)
{
    for (Runner run : laneRunners()) {
        for (std::int32_t rateMultiple = 1; rateMultiple <= 16; ++rateMultiple) {
            const auto seed = static_cast<std::uint64_t>(rateMultiple);
            for (bool faults : {false, true}) {
                const std::vector<double> left = laneStream(40000, seed, faults),
                                          right = laneStream(40000, seed + 50, faults);
                ASSERT_EQ(firstDifference(run, rateMultiple, left, right, seed), 40000u)
                    << "rate multiple " << rateMultiple << (faults ? ", with faults" : "")
                    << (run == runLanes<&wide::avx2Path> ? ", AVX2" : ", baseline");
            }
            ASSERT_EQ(firstDifference(run, rateMultiple, seed), 30000u) << "edge streams";
            ASSERT_EQ(firstDifference(run, rateMultiple, turningStream(30000, seed),
                                      turningStream(30000, seed + 9), seed),
                      30000u)
                << "turning streams";
        }
    }
}

TEST(LaneKernel, TheStreamsCatchAFlawedRestartOrBound)
{
    bool caughtMirror = false, caughtBound = false;
    for (std::int32_t rateMultiple = 1; rateMultiple <= 4; ++rateMultiple) {
        const auto seed = static_cast<std::uint64_t>(rateMultiple);
        const std::vector<double> left = laneStream(40000, seed, true),
                                  right = laneStream(40000, seed + 50, true);
        caughtMirror = caughtMirror ||
                       firstDifference(runLanes<&mirroredRestart>, rateMultiple, left, right, seed) < 40000u;
        caughtBound =
            caughtBound || firstDifference(runLanes<&unbounded>, rateMultiple, left, right, seed) < 40000u;
    }
    EXPECT_TRUE(caughtMirror);
    EXPECT_TRUE(caughtBound);
}

TEST(WideKernel, TheAutomaticChoiceIsTheWidePathExactlyWhereAvx2Runs)
{
    chooseLoopPathAutomatically();
    EXPECT_EQ(activeLoopPath(), wide::avx2Usable() ? LoopPath::wideAvx2 : LoopPath::sse2);
}

} // namespace
} // namespace brinkwall
