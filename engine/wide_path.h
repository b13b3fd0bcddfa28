#pragma once

// The wide path: quiet stretches through the SSE2 loop, and from each frame
// where clipping comes densely, a tile through the wide kernel, channel by
// channel, with the frames it leaves to the exact step stepped here.

#include "audio_path.h"
#include "jitter_jump.h"
#include "sse2_loop.h"
#include "wide_kernel.h"

#include <cstdint>

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

// Whether the next frames clip often enough for the wide kernel: at least
// an eighth of the next 64 frames (or of what is left) beyond the threshold in
// either channel: from there the kernel, whose cost hardly depends on how
// often frames clip, is the faster.
constexpr std::int32_t densityWindow = 64;
constexpr std::int32_t sparseSpan = 512;
constexpr std::int32_t smallestTile = 32;

template <typename Sample> bool clipsDensely(const Sample* left, const Sample* right, std::int32_t frames)
{
    const std::int32_t window = frames < densityWindow ? frames : densityWindow;
    std::int32_t beyond = 0;
    for (std::int32_t k = 0; k + 2 <= window; k += 2) {
        const int bits = beyondBits(pairAt(left + k), pairAt(right + k));
        beyond += (bits & 1) + (bits >> 1);
    }
    return 8 * beyond >= window;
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

// Quiet stretches through the SSE2 loop; from each frame with clipping work,
// a tile is read into scratch (so any buffer layout the SSE2 loop takes is
// safe here too) and sent through the wide kernel, channel by channel, whose
// quiet frames take the quiet formula four at a time.
template <Divide divide, const wide::Path* path, typename Sample>
BRINKWALL_AUDIO_PATH void processStereoWide(StereoState& stereo, const Sample* inLeft, const Sample* inRight,
                                            Sample* outLeft, Sample* outRight, std::int32_t frames,
                                            std::int32_t rateMultiple)
{
    constexpr std::int32_t tile = wide::tileFrames;
    if (frames < smallestTile) {
        processStereo<divide, false, wide::QuietRunsOf<path>>(stereo, inLeft, inRight, outLeft, outRight,
                                                              frames, rateMultiple);
        return;
    }
    std::int32_t i = 0;
    bool stillClipping = false;
    while (i < frames) {
        i += processStereo<divide, true, wide::QuietRunsOf<path>>(
            stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, frames - i, rateMultiple);
        if (i >= frames) {
            break;
        }
        // A few frames cost the kernel more to set up than the SSE2 loop
        // spends stepping them.
        if (frames - i < smallestTile) {
            processStereo<divide, false, wide::QuietRunsOf<path>>(
                stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, frames - i, rateMultiple);
            break;
        }
        // A tile that ended inside a clip run is taken to go on densely.
        if (!stillClipping && !clipsDensely(inLeft + i, inRight + i, frames - i)) {
            // Sparse clipping: the kernel would spend more setting up than
            // the SSE2 loop spends stepping a few frames; look again later.
            const std::int32_t span = frames - i < sparseSpan ? frames - i : sparseSpan;
            i += processStereo<divide, false, wide::QuietRunsOf<path>>(
                stereo, inLeft + i, inRight + i, outLeft + i, outRight + i, span, rateMultiple);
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
