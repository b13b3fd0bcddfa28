#pragma once

// The wide path: quiet stretches through the SSE2 loop, and from each frame
// where clipping comes densely, a tile through the wide kernel, channel by
// channel, with the frames it leaves to the exact step stepped here.

#include "audio_path.h"
#include "exact_step.h"
#include "jitter_jump.h"
#include "sse2_loop.h"
#include "wide_kernel.h"

#include <cstdint>

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

// How densely the next frames clip: of the next densityWindow frames (or
// what is left of them), those beyond the threshold in either channel.
// Below sparseShare of the window the SSE2 loop steps the few clips among
// its quiet pairs the faster; below denseShare the exact step, as fast as
// the straightforward loop there, where every path pays for branches it
// cannot predict (the kernels' own cost more); from there the kernels,
// whose cost hardly depends on how often frames clip. Measured with
// `speed_table --sweep` on material that never repeats (docs/benchmarks.md).
constexpr std::int32_t densityWindow = 128;
constexpr std::int32_t sparseShare = 8; // of 128
constexpr std::int32_t denseShare = 30;
constexpr std::int32_t sparseSpan = 512;
constexpr std::int32_t smallestTile = 32;
constexpr std::int32_t smallestLaneTile = 128;
// A block shorter than this with clipping work takes the exact step: the
// kernels' set-up costs more on so few frames.
constexpr std::int32_t exactBlock = 128;

// Of the first `window` frames (even), those beyond the threshold in either channel.
template <typename Sample>
std::int32_t clipFrames(const Sample* left, const Sample* right, std::int32_t window)
{
    std::int32_t beyond = 0;
    for (std::int32_t k = 0; k + 2 <= window; k += 2) {
        const int bits = beyondBits(pairAt(left + k), pairAt(right + k));
        beyond += (bits & 1) + (bits >> 1);
    }
    return beyond;
}

// Samples into double scratch and back, in registers: the string copy the
// compiler would make of this loop starts slowly on some processors.
#if defined(__GNUC__) && !defined(__clang__)
#define BRINKWALL_NO_COPY_IDIOM __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define BRINKWALL_NO_COPY_IDIOM
#endif
template <typename Sample>
BRINKWALL_NO_COPY_IDIOM inline void widen(double* to, const Sample* from, std::int32_t n)
{
    std::int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        _mm_storeu_pd(to + k, pairAt(from + k));
    }
    for (; k < n; ++k) {
        to[k] = static_cast<double>(from[k]);
    }
}
inline void narrow(float* to, const double* from, std::int32_t n)
{
    std::int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        storePair(to + k, _mm_loadu_pd(from + k));
    }
    for (; k < n; ++k) {
        to[k] = static_cast<float>(from[k]);
    }
}

// The jitter state of every frame of a tile of n frames, for both channels:
// four streams per channel, each a quarter of the tile apart (jumped there),
// stepped side by side. Writes up to three states past n. Returns the
// states after the tile through left and right.
BRINKWALL_AUDIO_PATH inline void tileJitter(std::uint32_t& left, std::uint32_t& right, std::uint32_t* jl,
                                            std::uint32_t* jr, std::int32_t n)
{
    const std::int32_t q = (n + 3) / 4;
    const auto quarter = static_cast<std::uint32_t>(q);
    std::uint32_t l[4] = {left}, r[4] = {right};
    for (int k = 1; k < 4; ++k) {
        l[k] = jitterStateAfter(l[k - 1], quarter);
        r[k] = jitterStateAfter(r[k - 1], quarter);
    }
    __m128i sl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
    __m128i sr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    alignas(16) std::uint32_t lanesL[4], lanesR[4];
    for (std::int32_t k = 0; k < q; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanesL), sl);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanesR), sr);
        for (int s = 0; s < 4; ++s) {
            jl[s * q + k] = lanesL[s];
            jr[s * q + k] = lanesR[s];
        }
        sl = advance(sl);
        sr = advance(sr);
    }
    // The state after frame n - 1: stored at n, unless n fills the last stream.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesL), sl);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesR), sr);
    left = n == 4 * q ? lanesL[3] : jl[n];
    right = n == 4 * q ? lanesR[3] : jr[n];
}

// One channel of a tile through the kernel; the frames it leaves to the
// exact step (and a record with both flags set) go through processSample.
BRINKWALL_AUDIO_PATH inline void clipChannelTile(wide::Kernel kernel, ChannelClipper& clipper,
                                                 const double* x, const std::uint32_t* jitter, double* y,
                                                 std::int32_t n, std::int32_t rateMultiple)
{
    std::int32_t k = 0;
    while (k < n) {
        if (!(clipper.clippedHigh && clipper.clippedLow)) {
            wide::ChannelState state{clipper.heldSample,
                                     clipper.clippedHigh ? 1 : (clipper.clippedLow ? -1 : 0)};
            k += kernel(x + k, jitter + k, y + k, n - k, rateMultiple, state);
            clipper.heldSample = state.held;
            clipper.clippedHigh = state.pending > 0;
            clipper.clippedLow = state.pending < 0;
            if (k == n) {
                break;
            }
        }
        y[k] = clipper.processSample(x[k], rateMultiple, jitter[k]);
        ++k;
    }
}

// Whether the first frames of a tile clip high straight after a clip low
// often (at least one frame in sixteen of either channel): the sign that
// the lanes will be the faster, read before the tile is planned.
constexpr std::int32_t turnWindow = 32;
template <typename Sample> bool turnsOften(const Sample* left, const Sample* right, std::int32_t n)
{
    if (n < turnWindow) {
        return false;
    }
    const __m128d threshold = _mm_set1_pd(clipThreshold), minusThreshold = _mm_set1_pd(-clipThreshold);
    std::int32_t turns = 0;
    for (const Sample* x : {left, right}) {
        std::uint32_t high = 0, low = 0;
        for (std::int32_t k = 0; k < turnWindow; k += 2) {
            const __m128d v = pairAt(x + k);
            high |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmpgt_pd(v, threshold))) << k;
            low |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmplt_pd(v, minusThreshold))) << k;
        }
        turns += __builtin_popcount((low << 1) & high);
    }
    return 16 * turns >= 2 * turnWindow;
}

// Whether a record may enter the lane kernel: its held value within the
// bound (not NaN) and at most one flag.
inline bool laneRecord(const ChannelClipper& c)
{
    const double size = c.heldSample < 0.0 ? -c.heldSample : c.heldSample;
    return size < wide::laneBound && !(c.clippedHigh && c.clippedLow);
}

// A tile of n frames through the lane kernel, when its plan fits: every
// input within the bound, the lanes' stretches close to an even split (a
// long clip run leaves few frames to start from) and the side changing
// often. Returns false, having changed nothing, otherwise.
template <const wide::Path* path, typename Sample, typename Tally = NoTally>
BRINKWALL_NOINLINE BRINKWALL_AUDIO_PATH bool
laneTile(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
         std::int32_t n, std::int32_t rateMultiple, [[maybe_unused]] Tally* tally = nullptr)
{
    // A path without lanes (the tests of the bit-parallel kernel alone).
    if constexpr (path->laneCount == 0) {
        return false;
    } else {
        if (!laneRecord(stereo.leftClipper) || !laneRecord(stereo.rightClipper)) {
            return false;
        }
        constexpr std::int32_t pad = wide::padFrames, most = 2 * wide::laneTileFrames;
        constexpr std::int32_t lanes = path->laneCount;
        alignas(32) double xl[pad + most + pad], xr[pad + most + pad];
        widen(xl + pad, inLeft, n);
        widen(xr + pad, inRight, n);
        for (std::int32_t k = 0; k < pad; ++k) {
            xl[k] = xr[k] = xl[pad + n + k] = xr[pad + n + k] = 0.0;
        }
        wide::LanePlan plan;
        path->plan(xl + pad, xr + pad, n, plan);
        if (!plan.bounded || plan.iterations > 3 * n / (2 * lanes) + 8) {
            return false;
        }
        // The lanes that run past their stretch read on, and one with no start
        // reads from n: zeros, whose outputs land past n and are never used.
        const std::int32_t reach = (plan.iterations + lanes - 1) / lanes * lanes;
        for (std::int32_t k = pad + n; k < pad + n + reach + pad; ++k) {
            xl[k] = xr[k] = 0.0;
        }
        std::uint32_t jitter[2] = {stereo.leftJitter.state, stereo.rightJitter.state};
        for (int c = 0; c < 2; ++c) {
            plan.jitter[c][0] = jitter[c];
            for (std::int32_t k = 1; k < wide::mostLanes; ++k) {
                const std::int32_t from = plan.start[c][k - 1], to = plan.start[c][k];
                plan.jitter[c][k] =
                    to < n ? jitterStateAfter(plan.jitter[c][k - 1], static_cast<std::uint32_t>(to - from))
                           : plan.jitter[c][k - 1];
            }
        }
        wide::ChannelState left{stereo.leftClipper.heldSample, stereo.leftClipper.clippedHigh  ? 1
                                                               : stereo.leftClipper.clippedLow ? -1
                                                                                               : 0};
        wide::ChannelState right{stereo.rightClipper.heldSample, stereo.rightClipper.clippedHigh  ? 1
                                                                 : stereo.rightClipper.clippedLow ? -1
                                                                                                  : 0};
        alignas(32) double yl[most + pad], yr[most + pad];
        path->lanes(xl + pad, xr + pad, yl, yr, n, rateMultiple, plan, left, right);
        if constexpr (sizeof(Sample) == sizeof(double)) {
            widen(outLeft, yl, n);
            widen(outRight, yr, n);
        } else {
            narrow(outLeft, yl, n);
            narrow(outRight, yr, n);
        }
        if constexpr (talliesOutput<Tally>) {
            tally->readBack(inLeft, inRight, outLeft, outRight, n);
        }
        stereo.leftClipper.heldSample = left.held;
        stereo.leftClipper.clippedHigh = left.pending > 0;
        stereo.leftClipper.clippedLow = left.pending < 0;
        stereo.rightClipper.heldSample = right.held;
        stereo.rightClipper.clippedHigh = right.pending > 0;
        stereo.rightClipper.clippedLow = right.pending < 0;
        stereo.leftJitter.state = jitterStateAfter(jitter[0], static_cast<std::uint32_t>(n));
        stereo.rightJitter.state = jitterStateAfter(jitter[1], static_cast<std::uint32_t>(n));
        return true;
    }
}

// Without the wide kernels (a processor without AVX2): quiet stretches and
// sparse clipping through the SSE2 loop, denser clipping through the exact
// step, which costs less there than the SSE2 loop's masks.
template <Divide divide, typename Sample, typename Tally = NoTally>
BRINKWALL_AUDIO_PATH void
processStereoNarrow(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                    Sample* outRight, std::int32_t frames, std::int32_t rateMultiple, Tally* tally = nullptr)
{
    std::int32_t i = 0;
    while (i < frames) {
        i += processStereo<divide, true>(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i,
                                         frames - i, rateMultiple, tally);
        if (i >= frames) {
            break;
        }
        const std::int32_t window = frames - i < densityWindow ? frames - i : densityWindow;
        if (frames >= exactBlock &&
            clipFrames(inLeft + i, inRight + i, window) * densityWindow < sparseShare * window) {
            const std::int32_t span = frames - i < sparseSpan ? frames - i : sparseSpan;
            i += processStereo<divide, false>(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i,
                                              span, rateMultiple, tally);
            continue;
        }
        const std::int32_t n = frames - i < wide::tileFrames ? frames - i : wide::tileFrames;
        processStereoExact(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, n, rateMultiple,
                           tally);
        i += n;
    }
}

// Quiet stretches through the SSE2 loop; from each frame with clipping work,
// a tile is read into scratch (so any buffer layout the SSE2 loop takes is
// safe here too) and sent through the wide kernel, channel by channel, whose
// quiet frames take the quiet formula four at a time. A tally takes every
// output, each part of the block tallying its own (the tiles' outputs read
// back).
template <Divide divide, const wide::Path* path, typename Sample, typename Tally = NoTally>
BRINKWALL_AUDIO_PATH void processStereoWide(StereoState& stereo, const Sample* inLeft, const Sample* inRight,
                                            Sample* outLeft, Sample* outRight, std::int32_t frames,
                                            std::int32_t rateMultiple, Tally* tally = nullptr)
{
    constexpr std::int32_t tile = wide::tileFrames;
    // Short blocks with clipping work took the exact step before here.
    if (frames < smallestTile) {
        processStereo<divide, false, wide::QuietRunsOf<path>>(stereo, inLeft, inRight, outLeft, outRight,
                                                              frames, rateMultiple, tally);
        return;
    }
    std::int32_t i = 0;
    bool stillClipping = false;
    while (i < frames) {
        i += processStereo<divide, true, wide::QuietRunsOf<path>>(
            stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, frames - i, rateMultiple, tally);
        if (i >= frames) {
            break;
        }
        // A few frames, the first with clipping work, or a short block,
        // cost either kernel more to set up than the exact step spends on them.
        if (frames - i < smallestTile || frames < exactBlock) {
            processStereoExact(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, frames - i,
                               rateMultiple, tally);
            break;
        }
        // A tile that ended inside a clip run is taken to go on densely.
        if (!stillClipping) {
            const std::int32_t window = frames - i < densityWindow ? frames - i : densityWindow;
            const std::int32_t beyond = clipFrames(inLeft + i, inRight + i, window);
            if (beyond * densityWindow < sparseShare * window) {
                // Sparse clipping: the kernel would spend more setting up than
                // the SSE2 loop spends stepping a few frames; look again later.
                const std::int32_t span = frames - i < sparseSpan ? frames - i : sparseSpan;
                i += processStereo<divide, false, wide::QuietRunsOf<path>>(
                    stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, span, rateMultiple, tally);
                continue;
            }
            if (beyond * densityWindow < denseShare * window) {
                const std::int32_t n = frames - i < sparseSpan ? frames - i : sparseSpan;
                processStereoExact(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, n,
                                   rateMultiple, tally);
                i += n;
                continue;
            }
        }
        // Where the side changes often (high sines, noise), the bit-parallel
        // kernel forms each clip high straight after a clip low from two
        // held values at a cost: the lanes take such a tile, or for a short
        // one (whose plan costs more than it saves) the exact step.
        if (path->laneCount != 0 && turnsOften(inLeft + i, inRight + i, frames - i)) {
            const std::int32_t n = frames - i < tile ? frames - i : tile;
            if (n < smallestLaneTile || !laneTile<path>(stereo, inLeft + i, inRight + i, outLeft + i,
                                                        outRight + i, n, rateMultiple, tally)) {
                processStereoExact(stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, n,
                                   rateMultiple, tally);
            }
            i += n;
            stillClipping = stereo.leftClipper.clippedHigh || stereo.leftClipper.clippedLow ||
                            stereo.rightClipper.clippedHigh || stereo.rightClipper.clippedLow;
            continue;
        }
        const std::int32_t stop = frames - i < tile ? frames : i + tile;
        const std::int32_t n = stop - i;

        // Scratch with the padding the kernel reads around a tile; double
        // outputs go straight to the host's buffers (the kernel has read
        // its inputs from scratch before it writes).
        constexpr std::int32_t pad = wide::padFrames;
        double xl[pad + tile + pad], xr[pad + tile + pad];
        std::uint32_t jl[tile + pad], jr[tile + pad];
        std::uint32_t sl = stereo.leftJitter.state, sr = stereo.rightJitter.state;
        widen(xl + pad, inLeft + i, n);
        widen(xr + pad, inRight + i, n);
        for (std::int32_t k = 0; k < pad; ++k) {
            xl[k] = xr[k] = xl[pad + n + k] = xr[pad + n + k] = 0.0;
            jl[n + k] = jr[n + k] = 0;
        }
        tileJitter(sl, sr, jl, jr, n);
        if constexpr (sizeof(Sample) == sizeof(double)) {
            clipChannelTile(path->clip, stereo.leftClipper, xl + pad, jl, outLeft + i, n, rateMultiple);
            clipChannelTile(path->clip, stereo.rightClipper, xr + pad, jr, outRight + i, n, rateMultiple);
        } else {
            double yl[tile], yr[tile];
            clipChannelTile(path->clip, stereo.leftClipper, xl + pad, jl, yl, n, rateMultiple);
            clipChannelTile(path->clip, stereo.rightClipper, xr + pad, jr, yr, n, rateMultiple);
            narrow(outLeft + i, yl, n);
            narrow(outRight + i, yr, n);
        }
        if constexpr (talliesOutput<Tally>) {
            tally->readBack(inLeft + i, inRight + i, outLeft + i, outRight + i, n);
        }
        stereo.leftJitter.state = sl;
        stereo.rightJitter.state = sr;
        i = stop;
        stillClipping = stereo.leftClipper.clippedHigh || stereo.leftClipper.clippedLow ||
                        stereo.rightClipper.clippedHigh || stereo.rightClipper.clippedLow;
    }
}

} // namespace fast
#endif

} // namespace brinkwall
