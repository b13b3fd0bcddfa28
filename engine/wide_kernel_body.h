#pragma once

// The wide clip kernel, included once by each kernel translation unit with
// BRINKWALL_WIDE_ENTRY naming its entry point. Everything else here has
// internal linkage, so the copies compiled for different instruction sets
// never meet at link time. Plain loops over arrays of doubles: the compiler
// turns them into vector code, and every operation is the reference's own
// IEEE operation on the same operands, so vectorising cannot change a bit.
//
// The formulation: mirror each frame to the positive side by the sign of its
// clip (negation is exact, and rounding to nearest is symmetric). Then a
// frame that follows a clip has two possible outcomes, the held sample
// rewritten (held above the input) or reset to the ceiling, and both, with
// whether the held value each leaves beats the next input, depend on the
// inputs and jitter alone. What stays serial is one bit per frame,
// b[i] = b[i-1] ? u[i] : v[i], solved 64 frames at a time by composing the
// per-frame maps with shifts, as a carry-lookahead adder does.
//
// A clip high straight after a clip low clips before it rewrites, so its
// outcome follows the held value itself rather than a rewrite: its bit is
// the one before it (an identity map), and its two outcomes are formed
// exactly from the two held values the frame before can leave.
//
// Built for AVX2, a register holds four frames; for the baseline set, two
// (SSE2, which every target has). Each lane op is one IEEE operation, the
// same as the reference's on the same operands.

#include "engine/channel_clipper.h" // the constants; none of its code is used here
#include "engine/wide_kernel.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__AVX2__)
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

// Tests compile copies with a known flaw (1: no carry between words, 2: the
// product trusted without its band) to show their streams catch each.
#ifndef BRINKWALL_WIDE_FLAW
#define BRINKWALL_WIDE_FLAW 0
#endif
// And copies of the lane kernel (1: restarts at a clip high straight after
// a clip low, 2: tiles beyond the bound taken).
#ifndef BRINKWALL_LANES_FLAW
#define BRINKWALL_LANES_FLAW 0
#endif

namespace brinkwall::wide {
namespace {

constexpr double threshold = clipThreshold;

#if defined(__AVX2__)
using V = __m256d;
constexpr std::int32_t lanes = 4;
V load(const double* p)
{
    return _mm256_loadu_pd(p);
}
void store(double* p, V v)
{
    _mm256_storeu_pd(p, v);
}
V all(double v)
{
    return _mm256_set1_pd(v);
}
V add(V a, V b)
{
    return _mm256_add_pd(a, b);
}
V sub(V a, V b)
{
    return _mm256_sub_pd(a, b);
}
V mul(V a, V b)
{
    return _mm256_mul_pd(a, b);
}
V div(V a, V b)
{
    return _mm256_div_pd(a, b);
}
V greater(V a, V b)
{
    return _mm256_cmp_pd(a, b, _CMP_GT_OQ);
}
// !(a > b): true for NaN too.
V notGreater(V a, V b)
{
    return _mm256_cmp_pd(a, b, _CMP_NGT_UQ);
}
V flip(V a, V signs)
{
    return _mm256_xor_pd(a, signs);
}
V both(V a, V b)
{
    return _mm256_and_pd(a, b);
}
V either(V a, V b)
{
    return _mm256_or_pd(a, b);
}
V andNot(V a, V b)
{
    return _mm256_andnot_pd(a, b);
}
V select(V mask, V ifSet, V ifClear)
{
    return _mm256_blendv_pd(ifClear, ifSet, mask);
}
// a < b ? a : b and a > b ? a : b, NaN and equal values giving b.
V smaller(V a, V b)
{
    return _mm256_min_pd(a, b);
}
V larger(V a, V b)
{
    return _mm256_max_pd(a, b);
}
unsigned bitsOf(V mask)
{
    return static_cast<unsigned>(_mm256_movemask_pd(mask));
}
V jitterValues(const std::uint32_t* p)
{
    // Unsigned to double, exactly: flip the sign bit, convert as signed, add 2^31 back.
    const __m128i j = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                    _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_add_pd(_mm256_cvtepi32_pd(j), _mm256_set1_pd(2147483648.0));
}
V maskOf(unsigned bits)
{
    const __m256i lane = _mm256_set_epi64x(8, 4, 2, 1);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits)), lane);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane));
}
// Samples in and out, widened exactly and narrowed in the current rounding
// mode (the flawed copies for the tests use none of them).
[[maybe_unused]] V loadSamples(const double* p)
{
    return load(p);
}
[[maybe_unused]] V loadSamples(const float* p)
{
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
[[maybe_unused]] void storeSamples(double* p, V v)
{
    store(p, v);
}
[[maybe_unused]] void storeSamples(float* p, V v)
{
    _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
}
// The last lane of v in every lane; and {before, then v without its last
// lane}, where before holds one value in every lane (lastOf gives one).
V lastOf(V v)
{
    return _mm256_permute4x64_pd(v, 0xFF);
}
V shiftedIn(V before, V v)
{
    return _mm256_blend_pd(_mm256_permute4x64_pd(v, 0x90), before, 1);
}
// Four registers of four frames each (one per lane) turned into four
// registers of one frame per lane, and back: the same shuffle both ways.
[[maybe_unused]] void transpose(V (&v)[lanes])
{
    const V t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
    const V t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
    v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}
// A jitter state per lane, in the 32-bit lanes of one register.
[[maybe_unused]] V laneJitterValues(__m128i states)
{
    const __m128i j = _mm_xor_si128(states, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_add_pd(_mm256_cvtepi32_pd(j), _mm256_set1_pd(2147483648.0));
}
// For a tally: lanes that differ, neither a NaN; a count per lane; and a
// sample as the host receives it, widened back.
[[maybe_unused]] V unequalOrdered(V a, V b)
{
    return _mm256_cmp_pd(a, b, _CMP_NEQ_OQ);
}
// Unequal, or either not a number.
[[maybe_unused]] V unequal(V a, V b)
{
    return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ);
}
[[maybe_unused]] V asWritten(V v, const float*)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}
#else
using V = __m128d;
constexpr std::int32_t lanes = 2;
V load(const double* p)
{
    return _mm_loadu_pd(p);
}
void store(double* p, V v)
{
    _mm_storeu_pd(p, v);
}
V all(double v)
{
    return _mm_set1_pd(v);
}
V add(V a, V b)
{
    return _mm_add_pd(a, b);
}
V sub(V a, V b)
{
    return _mm_sub_pd(a, b);
}
V mul(V a, V b)
{
    return _mm_mul_pd(a, b);
}
V div(V a, V b)
{
    return _mm_div_pd(a, b);
}
V greater(V a, V b)
{
    return _mm_cmpgt_pd(a, b);
}
V notGreater(V a, V b)
{
    return _mm_cmpngt_pd(a, b);
}
V flip(V a, V signs)
{
    return _mm_xor_pd(a, signs);
}
V both(V a, V b)
{
    return _mm_and_pd(a, b);
}
V either(V a, V b)
{
    return _mm_or_pd(a, b);
}
V andNot(V a, V b)
{
    return _mm_andnot_pd(a, b);
}
V select(V mask, V ifSet, V ifClear)
{
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}
V smaller(V a, V b)
{
    return _mm_min_pd(a, b);
}
V larger(V a, V b)
{
    return _mm_max_pd(a, b);
}
unsigned bitsOf(V mask)
{
    return static_cast<unsigned>(_mm_movemask_pd(mask));
}
V jitterValues(const std::uint32_t* p)
{
    const __m128i j = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                    _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm_add_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(2147483648.0));
}
V maskOf(unsigned bits)
{
    return _mm_castsi128_pd(_mm_set_epi32(-static_cast<int>((bits >> 1) & 1u),
                                          -static_cast<int>((bits >> 1) & 1u), -static_cast<int>(bits & 1u),
                                          -static_cast<int>(bits & 1u)));
}
[[maybe_unused]] V loadSamples(const double* p)
{
    return load(p);
}
[[maybe_unused]] V loadSamples(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
[[maybe_unused]] void storeSamples(double* p, V v)
{
    store(p, v);
}
[[maybe_unused]] void storeSamples(float* p, V v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}
V lastOf(V v)
{
    return _mm_unpackhi_pd(v, v);
}
V shiftedIn(V before, V v)
{
    return _mm_shuffle_pd(before, v, 1);
}
[[maybe_unused]] void transpose(V (&v)[lanes])
{
    const V t0 = _mm_unpacklo_pd(v[0], v[1]);
    v[1] = _mm_unpackhi_pd(v[0], v[1]);
    v[0] = t0;
}
[[maybe_unused]] V laneJitterValues(__m128i states)
{
    const __m128i j = _mm_xor_si128(states, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm_add_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(2147483648.0));
}
[[maybe_unused]] V unequalOrdered(V a, V b)
{
    return _mm_and_pd(_mm_cmpneq_pd(a, b), _mm_cmpord_pd(a, b));
}
[[maybe_unused]] V unequal(V a, V b)
{
    return _mm_cmpneq_pd(a, b);
}
[[maybe_unused]] V asWritten(V v, const float*)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}
#endif
[[maybe_unused]] V asWritten(V v, const double*)
{
    return v;
}

// The held value after a clip, exactly as the reference forms it.
double scaledExactly(double v, std::int32_t rateMultiple)
{
    double sum = v;
    for (std::int32_t k = 0; k < rateMultiple; ++k) {
        sum += v;
    }
    return sum / static_cast<double>(rateMultiple);
}

double magnitude(double v)
{
    return v < 0.0 ? -v : v;
}

// The 64 prefix maps of a word of per-frame maps (f0: the bit after a clear
// bit, f1: after a set one): six rounds of composing with the map 1, 2, 4,
// ... frames back; frames before the word start see the identity.
void composePrefix(std::uint64_t& f0, std::uint64_t& f1)
{
    for (int d = 1; d < 64; d *= 2) {
        const std::uint64_t before0 = f0 << d;
        const std::uint64_t before1 = (f1 << d) | ((std::uint64_t{1} << d) - 1);
        const std::uint64_t n0 = (before0 & f1) | (~before0 & f0);
        const std::uint64_t n1 = (before1 & f1) | (~before1 & f0);
        f0 = n0;
        f1 = n1;
    }
}

constexpr std::int32_t words = tileFrames / 64;

// The position of the lowest set bit of a word that has one.
std::int32_t lowestSetBit(std::uint64_t word)
{
    std::int32_t k = 0;
    while (((word >> k) & 1u) == 0) {
        ++k;
    }
    return k;
}

// +1 beyond the threshold, -1 below its negative, 0 between (and NaN).
std::int32_t sideBeyond(double v)
{
    return v > threshold ? 1 : (v < -threshold ? -1 : 0);
}

// The output step: the emitted sample limited by the jump to the new one.
V limited(V emitted, V v)
{
    const V sign = all(-0.0);
    const V step = larger(andNot(sign, sub(emitted, v)), all(0.0));
    const V limit = div(all(outputCeiling), add(mul(step, all(stepFactor)), all(1.0)));
    return larger(flip(limit, sign), smaller(limit, emitted));
}

template <typename Sample>
std::int32_t quietRun(const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
                      std::int32_t i, std::int32_t frames, double held[2])
{
    const V sign = all(-0.0), t = all(threshold);
    const auto quiet = [&](V left, V right) {
        return bitsOf(either(greater(andNot(sign, left), t), greater(andNot(sign, right), t))) == 0;
    };
    if (i + lanes > frames) {
        return i;
    }
    V left = loadSamples(inLeft + i), right = loadSamples(inRight + i);
    if (!quiet(left, right)) {
        return i;
    }
    // Each frame emits the input before it: after the first register, read
    // again one frame back, rather than shuffled across lanes.
    V emittedLeft = shiftedIn(all(held[0]), left), emittedRight = shiftedIn(all(held[1]), right);
    for (;;) {
        // The next register and the inputs before it, read before this one
        // is written (the buffers may be the same).
        const bool more = i + 2 * lanes <= frames;
        V nextLeft = left, nextRight = right, nextEmittedLeft = left, nextEmittedRight = right;
        if (more) {
            nextLeft = loadSamples(inLeft + i + lanes);
            nextRight = loadSamples(inRight + i + lanes);
            nextEmittedLeft = loadSamples(inLeft + i + lanes - 1);
            nextEmittedRight = loadSamples(inRight + i + lanes - 1);
        }
        storeSamples(outLeft + i, limited(emittedLeft, left));
        storeSamples(outRight + i, limited(emittedRight, right));
        i += lanes;
        if (!more || !quiet(nextLeft, nextRight)) {
            break;
        }
        left = nextLeft;
        right = nextRight;
        emittedLeft = nextEmittedLeft;
        emittedRight = nextEmittedRight;
    }
    double lanesLeft[lanes], lanesRight[lanes];
    store(lanesLeft, left);
    store(lanesRight, right);
    held[0] = lanesLeft[lanes - 1];
    held[1] = lanesRight[lanes - 1];
    return i;
}

// Set lanes of a mask of four, counted.
std::uint32_t setLanes(unsigned bits)
{
    return ((bits >> 0) & 1u) + ((bits >> 1) & 1u) + ((bits >> 2) & 1u) + ((bits >> 3) & 1u);
}

// The quiet run with a tally of every output against the sample it emits
// (the input before it, as a quiet frame holds it). Reads the inputs one
// frame back, so they must not be written over by the outputs (the caller
// makes sure), and frame i - 1 must be the one held[] came from. Outputs
// here rarely move from their emitted samples, so while none has, the peak
// of the outputs is that of the inputs one frame back, which the quiet test
// reads anyway: a register's test takes the larger magnitude of each
// frame's pair and compares once (a pair with a NaN on the right ends the
// run, the caller's pairs taking it), and those larger magnitudes are kept,
// a register behind. Per register the run then pays two comparisons of its
// outputs and an or; a register that moved is counted and its ratios
// divided there, and the run's peak is read back from the outputs written.
template <typename Sample>
std::int32_t quietRunTallied(const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
                             std::int32_t i, std::int32_t frames, double held[2], OutputTally& tally)
{
    const V sign = all(-0.0), t = all(threshold);
    const auto sizes = [&](V left, V right) { return larger(andNot(sign, left), andNot(sign, right)); };
    const std::int32_t start = i;
    // The largest input magnitude before the register just done, and that register's.
    V largest = sizes(all(held[0]), all(held[1])), behind = largest;
    V emittedLeft = largest, emittedRight = largest;
    bool moved = false;
    for (; i + lanes <= frames; i += lanes) {
        const V left = loadSamples(inLeft + i), right = loadSamples(inRight + i);
        const V size = sizes(left, right);
        // Not quiet, or not a number (the larger of a pair gives the right one then).
        if (bitsOf(notGreater(t, size)) != 0) {
            break;
        }
        emittedLeft = loadSamples(inLeft + i - 1);
        emittedRight = loadSamples(inRight + i - 1);
        const V rLeft = limited(emittedLeft, left), rRight = limited(emittedRight, right);
        storeSamples(outLeft + i, rLeft);
        storeSamples(outRight + i, rRight);
        largest = larger(behind, largest);
        behind = size;
        if (bitsOf(either(unequal(emittedLeft, rLeft), unequal(emittedRight, rRight))) != 0) {
            moved = true;
            for (int c = 0; c < 2; ++c) {
                const V x = c == 0 ? emittedLeft : emittedRight;
                const V y = asWritten(c == 0 ? rLeft : rRight, static_cast<const Sample*>(nullptr));
                const V changed = unequalOrdered(x, y);
                tally.changed += setLanes(bitsOf(changed));
                double ratios[lanes];
                // A ratio that is not a number (0/0 in a lane not counted) never wins.
                store(ratios, select(changed, div(andNot(sign, x), andNot(sign, y)), all(1.0)));
                for (const double q : ratios) {
                    tally.ratio = q > tally.ratio ? q : tally.ratio;
                }
            }
        }
    }
    if (i == start) {
        return i;
    }
    double peak = 0.0;
    if (!moved) {
        double lanesPeak[lanes];
        store(lanesPeak, larger(sizes(emittedLeft, emittedRight), largest));
        for (const double p : lanesPeak) {
            peak = p > peak ? p : peak;
        }
    } else {
        // Read back: written, narrowed already.
        for (std::int32_t k = start; k < i; ++k) {
            const double a = magnitude(static_cast<double>(outLeft[k]));
            const double b = magnitude(static_cast<double>(outRight[k]));
            peak = a > peak ? a : peak;
            peak = b > peak ? b : peak;
        }
    }
    tally.peak = peak > tally.peak ? peak : tally.peak;
    held[0] = static_cast<double>(inLeft[i - 1]);
    held[1] = static_cast<double>(inRight[i - 1]);
    return i;
}

template <bool byOne>
std::int32_t clipTile(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                      std::int32_t rateMultiple, ChannelState& state)
{
    if (n <= 0 || n > tileFrames) {
        return 0;
    }
    // A first clip from a held value beyond the threshold (set from
    // outside): its mirrored sum could be a zero of the other sign.
    if (state.pending == 0 && sideBeyond(x[0]) != 0 && magnitude(state.held) > threshold) {
        return 0;
    }

    // Per frame, its outcomes for a clear and a set bit, and the two values
    // its clip can leave (scaled) in the held sample for a clear and a set
    // bit, mirrored by the side it clips on.
    double emitted0[tileFrames + lanes], emitted1[tileFrames + lanes];
    double compared0[tileFrames + lanes], compared1[tileFrames + lanes];
    double held0[tileFrames + lanes], held1[tileFrames + lanes];
    // Bit i: the map of frame i + 1 (for a clear and a set bit of frame i),
    // whether that comparison is in doubt, and whether frame i clips high
    // straight after a clip low (its bit is the one before it).
    std::uint64_t next0[words], next1[words], unsure[words], afterLow[words];

    const V one = all(1.0), sign = all(-0.0);
    const V ceiling = all(outputCeiling), depth = all(jitterDepth), t = all(threshold),
            minusT = all(-threshold);
    const V ratio = all(static_cast<double>(rateMultiple + 1) / static_cast<double>(rateMultiple));
    const V tiny = all(0x1p-1000), huge = all(0x1p1000), bandScale = all(0x1p-40);
    const V scaleHigh = all(0x1p-32), scaleLow = all(0x1.00000001p-64);
    std::uint64_t word0 = 0, word1 = 0, doubtWord = 0, afterLowWord = 0;
    // The held value after a clip, exactly as the reference forms it, a register at a time.
    const auto scaled = [&](V v) {
        V sum = add(v, v);
        if constexpr (!byOne) {
            for (std::int32_t r = 1; r < rateMultiple; ++r) {
                sum = add(sum, v);
            }
            sum = div(sum, all(static_cast<double>(rateMultiple)));
        }
        return sum;
    };
    // What the last frame of the register before can leave, for a clip high
    // straight after a clip low in this one's first lane.
    V carried0 = all(0.0), carried1 = all(0.0);
    // The first frame whose clip lands beyond the other side (both flags
    // set), which only the exact step takes: the tile ends before it.
    std::int32_t m = n;
    // One register of frames from i (k = i % 64); the first one's lane 0
    // takes the record in place of x[-1].
    const auto frames = [&](std::int32_t i, std::int32_t k, auto firstRegister) {
        const V v = load(x + i);
        V b = load(x + i - 1);
        V highPending = greater(b, t);
        V lowPending = greater(minusT, b);
        V fromRecord = all(0.0);
        if constexpr (decltype(firstRegister)::value) {
            double lane0[lanes] = {};
            lane0[0] = -1.0;
            fromRecord = greater(all(0.0), load(lane0));
            b = select(fromRecord, all(state.held), b);
            const V yes = greater(all(1.0), all(0.0)), no = all(0.0);
            highPending = select(fromRecord, state.pending > 0 ? yes : no, highPending);
            lowPending = select(fromRecord, state.pending < 0 ? yes : no, lowPending);
        }
        {
            const V high = greater(v, t);
            const V low = greater(minusT, v);
            const V pending = either(highPending, lowPending);
            const V clips = either(high, low);
            if (bitsOf(either(pending, clips)) == 0) {
                // Four quiet frames: the held sample leaves, the input is
                // held, and nothing waits on a bit.
                store(emitted1 + i, b);
                store(emitted0 + i, b);
                store(compared1 + i, v);
                store(compared0 + i, v);
                return;
            }
            // The sign bits of the side pending (the rewrite is mirrored by
            // it), of the side clipped (the clip and what it leaves), and of
            // their difference (a clip low straight after a clip high).
            const V pendingSide = both(lowPending, sign);
            const V clipSide = both(low, sign);
            const V turn = flip(pendingSide, clipSide);
            const V first = andNot(pending, clips);

            const V j = jitterValues(jitter + i);
            const V quotient = add(mul(j, scaleHigh), mul(j, scaleLow));
            const V g = sub(one, mul(quotient, depth));
            const V h = sub(one, g);
            const V c = mul(g, t);
            const V rewritten = add(mul(h, flip(v, pendingSide)), c);
            const V clippedFirst = add(mul(h, flip(b, clipSide)), c);
            V leaves1 = select(first, clippedFirst, add(mul(h, flip(rewritten, turn)), c));
            V leaves0 = select(first, clippedFirst, add(mul(h, flip(ceiling, turn)), c));
            V emittedBy1 = select(pending, flip(rewritten, pendingSide), b);
            V emittedBy0 = select(pending, flip(ceiling, pendingSide), b);

            // The next frame's map: after a clip that follows one its bit
            // chooses between the two held values; after a first clip there
            // is one.
            const V following = flip(load(x + i + 1), clipSide);
            V beats0, beats1, doubt = all(0.0);
            if constexpr (byOne) {
                beats0 = greater(add(leaves0, leaves0), following);
                beats1 = greater(add(leaves1, leaves1), following);
            } else {
                // A product stands in for the serial sum; outside a band of
                // 2^-40 of the value the comparison is certain, inside it
                // (and where the sum could overflow) it is redone exactly.
                const auto beats = [&](V held) {
                    const V approximate = mul(held, ratio);
                    const V gap = andNot(sign, sub(approximate, following));
                    const V band = BRINKWALL_WIDE_FLAW == 2
                                       ? all(-1.0)
                                       : add(mul(andNot(sign, approximate), bandScale), tiny);
                    doubt = either(doubt, either(notGreater(gap, band), greater(andNot(sign, held), huge)));
                    return greater(approximate, following);
                };
                beats0 = beats(leaves0);
                beats1 = beats(leaves1);
            }

            // A clip high straight after a clip low clips before it
            // rewrites: its outcomes come from the two held values the
            // frame before leaves (never such a clip itself), formed
            // exactly, and its bit is the one before it.
            const V afterLowLanes = both(lowPending, high);
            const unsigned afterLowBits = bitsOf(afterLowLanes);
            if (afterLowBits != 0) {
                V before0 = flip(scaled(shiftedIn(lastOf(carried0), leaves0)), sign);
                V before1 = flip(scaled(shiftedIn(lastOf(carried1), leaves1)), sign);
                if constexpr (decltype(firstRegister)::value) {
                    before0 = select(fromRecord, all(state.held), before0);
                    before1 = select(fromRecord, all(state.held), before1);
                }
                const V clipped0 = add(mul(h, before0), c), clipped1 = add(mul(h, before1), c);
                const unsigned beyond =
                    bitsOf(both(afterLowLanes, either(greater(minusT, clipped0), greater(minusT, clipped1))));
                if (beyond != 0 && m == n) {
                    std::int32_t l = 0;
                    while (((beyond >> l) & 1u) == 0) {
                        ++l;
                    }
                    m = i + l;
                }
                const V reset = flip(ceiling, sign);
                emittedBy0 =
                    select(afterLowLanes, select(greater(clipped0, before0), sub(mul(h, clipped0), c), reset),
                           emittedBy0);
                emittedBy1 =
                    select(afterLowLanes, select(greater(clipped1, before1), sub(mul(h, clipped1), c), reset),
                           emittedBy1);
                leaves0 = select(afterLowLanes, clipped0, leaves0);
                leaves1 = select(afterLowLanes, clipped1, leaves1);
                const V next = load(x + i + 1);
                beats0 = select(afterLowLanes, greater(scaled(clipped0), next), beats0);
                beats1 = select(afterLowLanes, greater(scaled(clipped1), next), beats1);
                doubt = andNot(afterLowLanes, doubt);
                afterLowWord |= static_cast<std::uint64_t>(afterLowBits) << k;
            }
            carried0 = leaves0;
            carried1 = leaves1;

            store(emitted1 + i, emittedBy1);
            store(emitted0 + i, emittedBy0);
            store(compared1 + i, select(clips, flip(leaves1, clipSide), v));
            store(compared0 + i, select(clips, flip(leaves0, clipSide), v));
            store(held0 + i, leaves0);
            store(held1 + i, leaves1);
            if constexpr (!byOne) {
                doubtWord |= static_cast<std::uint64_t>(bitsOf(both(doubt, clips))) << k;
            }
            word0 |= static_cast<std::uint64_t>(bitsOf(both(clips, beats0))) << k;
            word1 |= static_cast<std::uint64_t>(bitsOf(both(clips, beats1))) << k;
        }
    };
    for (std::int32_t w = 0; w * 64 < n; ++w) {
        word0 = word1 = doubtWord = afterLowWord = 0;
        std::int32_t k = 0;
        if (w == 0) {
            frames(0, 0, std::true_type{});
            k = lanes;
        }
        for (; k < 64 && w * 64 + k < n; k += lanes) {
            frames(w * 64 + k, k, std::false_type{});
        }
        next0[w] = word0;
        next1[w] = word1;
        unsure[w] = doubtWord;
        afterLow[w] = afterLowWord;
    }

    // The identity map at the frame before each clip high straight after a
    // clip low, which may lie in the word before.
    for (std::int32_t w = 0; w * 64 < n; ++w) {
        const std::uint64_t identity = afterLow[w] >> 1;
        const std::uint64_t carriedBit = afterLow[w] << 63;
        next0[w] &= ~identity;
        next1[w] |= identity;
        unsure[w] &= ~identity;
        if (w > 0) {
            next0[w - 1] &= ~carriedBit;
            next1[w - 1] |= carriedBit;
            unsure[w - 1] &= ~carriedBit;
        }
    }
    if (m == 0) {
        return 0;
    }

    // Comparisons on the edge, exactly.
    for (std::int32_t w = 0; w * 64 < m; ++w) {
        for (std::uint64_t doubt = unsure[w]; doubt != 0; doubt &= doubt - 1) {
            const std::int32_t k = lowestSetBit(doubt);
            const std::int32_t i = w * 64 + k;
            if (i + 1 >= m) {
                continue;
            }
            const double following = sideBeyond(x[i]) * x[i + 1];
            const std::uint64_t bit = std::uint64_t{1} << k;
            const bool after0 = scaledExactly(held0[i], rateMultiple) > following;
            const bool after1 = scaledExactly(held1[i], rateMultiple) > following;
            next0[w] = after0 ? next0[w] | bit : next0[w] & ~bit;
            next1[w] = after1 ? next1[w] | bit : next1[w] & ~bit;
        }
    }

    // The bits, a word at a time, each word carrying in the last bit of the
    // one before. The first frame's map is known from the record.
    const double side0 = state.pending != 0 ? static_cast<double>(state.pending) : 1.0;
    const std::uint64_t firstBit = state.pending != 0 && side0 * state.held > side0 * x[0] ? 1u : 0u;
    std::uint64_t bit[words];
    bool carry = false;
    for (std::int32_t w = 0; w * 64 < m; ++w) {
        std::uint64_t f0 = (next0[w] << 1) | (w > 0 ? next0[w - 1] >> 63 : firstBit);
        std::uint64_t f1 = (next1[w] << 1) | (w > 0 ? next1[w - 1] >> 63 : firstBit);
        composePrefix(f0, f1);
        bit[w] = carry ? f1 : f0;
        carry = BRINKWALL_WIDE_FLAW != 1 && (bit[w] >> 63) != 0;
    }

    // The outputs, exactly y[0..m).
    for (std::int32_t i = 0; i < m; i += lanes) {
        const V chosen = maskOf(static_cast<unsigned>(bit[i / 64] >> (i % 64)) & ((1u << lanes) - 1u));
        const V e = select(chosen, load(emitted1 + i), load(emitted0 + i));
        const V v = select(chosen, load(compared1 + i), load(compared0 + i));
        const V r = limited(e, v);
        if (i + lanes <= m) {
            store(y + i, r);
        } else {
            double tail[lanes];
            store(tail, r);
            for (std::int32_t k = 0; i + k < m; ++k) {
                y[i + k] = tail[k];
            }
        }
    }

    // The record after the last frame, the held value formed exactly.
    const std::int32_t last = m - 1;
    const bool lastBit = ((bit[last / 64] >> (last % 64)) & 1u) != 0;
    const std::int32_t clipped = sideBeyond(x[last]);
    if (clipped == 0) {
        state.held = x[last];
    } else {
        // Mirrored back by the sign bit: a product with -1 keeps a NaN's sign.
        const double held = scaledExactly(lastBit ? held1[last] : held0[last], rateMultiple);
        state.held = clipped < 0 ? -held : held;
    }
    state.pending = clipped;
    return m;
}

#if defined(BRINKWALL_LANES_ENTRY)
// The lane kernel's plan of one channel: which frames may start a stretch
// (after a frame within the threshold, the record is that input; at a clip
// low straight after a clip high, a positive held value with the high flag
// stands in), and the lane starts nearest above an even split.
void planChannel(const double* x, std::int32_t n, std::int32_t (&start)[mostLanes], std::int32_t& longest,
                 bool& bounded)
{
    const V sign = all(-0.0), t = all(threshold), minusT = all(-threshold), bound = all(laneBound);
    std::uint64_t restart[laneTileFrames / 64 + 1] = {};
    std::uint64_t quietBefore = 0, highBefore = 0;
    unsigned outside = 0;
    for (std::int32_t w = 0; w * 64 < n; ++w) {
        std::uint64_t quiet = 0, high = 0, low = 0;
        for (std::int32_t k = 0; k < 64 && w * 64 + k < n; k += lanes) {
            const V v = load(x + w * 64 + k);
            const V size = andNot(sign, v);
            outside |= bitsOf(notGreater(bound, size));
            quiet |= static_cast<std::uint64_t>(bitsOf(notGreater(size, t))) << k;
            high |= static_cast<std::uint64_t>(bitsOf(greater(v, t))) << k;
            low |= static_cast<std::uint64_t>(bitsOf(greater(minusT, v))) << k;
        }
        const std::int32_t valid = n - w * 64 < 64 ? n - w * 64 : 64;
        const std::uint64_t inside = valid == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
        quiet &= inside;
        high &= inside;
        low &= inside;
        if constexpr (BRINKWALL_LANES_FLAW == 1) {
            // Flawed: the mirror, a clip high straight after a clip low.
            restart[w] = ((quiet << 1) | quietBefore) | (((low << 1) | highBefore) & high);
            highBefore = low >> 63;
        } else {
            restart[w] = ((quiet << 1) | quietBefore) | (((high << 1) | highBefore) & low);
            highBefore = high >> 63;
        }
        quietBefore = quiet >> 63;
    }
    restart[0] &= ~std::uint64_t{1};
    bounded = outside == 0 || BRINKWALL_LANES_FLAW == 2;
    start[0] = 0;
    for (std::int32_t k = 1; k < lanes; ++k) {
        std::int32_t from = k * n / lanes;
        from = from > start[k - 1] ? from : start[k - 1] + 1;
        std::int32_t at = n;
        for (std::int32_t w = from / 64; w * 64 < n; ++w) {
            std::uint64_t bits = restart[w];
            if (w == from / 64) {
                bits &= ~std::uint64_t{0} << (from % 64);
            }
            if (bits != 0) {
                at = w * 64 + __builtin_ctzll(bits);
                break;
            }
        }
        start[k] = at < n ? at : n;
    }
    for (std::int32_t k = lanes; k < mostLanes; ++k) {
        start[k] = n;
    }
    for (std::int32_t k = 0; k < lanes; ++k) {
        const std::int32_t end = k + 1 < lanes ? start[k + 1] : n;
        longest = end - start[k] > longest ? end - start[k] : longest;
    }
}

void planTile(const double* left, const double* right, std::int32_t n, LanePlan& plan)
{
    plan.iterations = 0;
    bool leftBounded = false, rightBounded = false;
    planChannel(left, n, plan.start[0], plan.iterations, leftBounded);
    planChannel(right, n, plan.start[1], plan.iterations, rightBounded);
    plan.bounded = leftBounded && rightBounded;
}

__m128i advanceLanes(__m128i states)
{
    states = _mm_xor_si128(states, _mm_slli_epi32(states, 13));
    states = _mm_xor_si128(states, _mm_srli_epi32(states, 17));
    return _mm_xor_si128(states, _mm_slli_epi32(states, 5));
}

// Where one channel's lanes read and write, and the tile's last frame.
struct LaneChannel {
    const double* x[mostLanes];
    double* y[mostLanes];
    std::int32_t lastAt; // the iteration of the tile's last frame
    std::int32_t lastLane;
};

// A lane's record and jitter; the flags as all-ones lanes.
struct LaneRecord {
    V held, high, low;
    __m128i jitter;
};

template <bool byOne>
void runTile(const double* left, const double* right, double* outLeft, double* outRight, std::int32_t n,
             std::int32_t rateMultiple, const LanePlan& plan, ChannelState& leftState,
             ChannelState& rightState)
{
    const V sign = all(-0.0), t = all(threshold), minusT = all(-threshold), one = all(1.0);
    const V ceiling = all(outputCeiling), depth = all(jitterDepth);
    const V scaleHigh = all(0x1p-32), scaleLow = all(0x1.00000001p-64);
    const V divisor = all(static_cast<double>(rateMultiple));
    const V no = all(0.0);
    const auto scaled = [&](V v) {
        V sum = add(v, v);
        if constexpr (!byOne) {
            for (std::int32_t r = 1; r < rateMultiple; ++r) {
                sum = add(sum, v);
            }
            sum = div(sum, divisor);
        }
        return sum;
    };

    LaneChannel channels[2];
    LaneRecord records[2];
    const double* xs[2] = {left, right};
    double* ys[2] = {outLeft, outRight};
    ChannelState* states[2] = {&leftState, &rightState};
    for (int c = 0; c < 2; ++c) {
        LaneChannel& ch = channels[c];
        double held[lanes], high[lanes], low[lanes];
        std::uint32_t jitter[4] = {};
        ch.lastLane = 0;
        for (std::int32_t k = 0; k < lanes; ++k) {
            const std::int32_t s = plan.start[c][k];
            ch.x[k] = xs[c] + s;
            ch.y[k] = ys[c] + s;
            jitter[k] = plan.jitter[c][k];
            if (s < n) {
                ch.lastLane = k;
            }
            if (k == 0) {
                held[k] = states[c]->held;
                high[k] = states[c]->pending > 0 ? -1.0 : 0.0;
                low[k] = states[c]->pending < 0 ? -1.0 : 0.0;
            } else if (s >= n) {
                held[k] = 0.0;
                high[k] = low[k] = 0.0;
            } else {
                const double before = xs[c][s - 1];
                const bool quiet = !(magnitude(before) > threshold);
                const bool mirrored = BRINKWALL_LANES_FLAW == 1;
                held[k] = quiet ? before : (mirrored ? -1.0 : 1.0);
                high[k] = quiet || mirrored ? 0.0 : -1.0;
                low[k] = quiet || !mirrored ? 0.0 : -1.0;
            }
        }
        records[c].held = load(held);
        records[c].high = greater(no, load(high));
        records[c].low = greater(no, load(low));
        records[c].jitter = _mm_loadu_si128(reinterpret_cast<const __m128i*>(jitter));
        ch.lastAt = n - 1 - plan.start[c][ch.lastLane];
    }

    // One frame of every lane: the step's branches as blends, each value by
    // the reference's own operations on the same operands.
    const auto step = [&](LaneRecord& r, V x) {
        const V j = laneJitterValues(r.jitter);
        r.jitter = advanceLanes(r.jitter);
        const V quotient = add(mul(j, scaleHigh), mul(j, scaleLow));
        const V g = sub(one, mul(quotient, depth));
        const V h = sub(one, g);
        const V c = mul(g, t);

        // Mirrored to the positive side (negation is exact, and rounding to
        // nearest is symmetric): by the side pending for the rewrite, by
        // the side clipped for the clip, by both for a clip of a rewrite.
        const V above = greater(x, t);
        const V below = greater(minusT, x);
        const V clips = either(above, below);
        const V pending = either(r.high, r.low);
        const V pendingSide = both(r.low, sign);
        const V clipSide = both(below, sign);
        const V across = flip(pendingSide, clipSide);
        const V heldP = flip(r.held, pendingSide);
        // After a clip: the held sample rewritten (held above the input) or reset.
        const V xP = flip(x, pendingSide);
        const V rewrite = greater(heldP, xP);
        const V rewritten = add(mul(h, xP), c);
        const V clipRewritten = add(mul(h, flip(rewritten, across)), c);
        const V clipReset = add(flip(mul(h, ceiling), across), c);
        // A first clip, or a clip high straight after a clip low, clips the
        // held value itself; the latter then rewrites the low clip's output
        // from that clipped value, as a rewrite does from an input.
        const V clipHeld = add(mul(h, flip(r.held, clipSide)), c);
        const V turn = both(r.low, above);
        const V fresh = either(andNot(pending, clips), turn);
        const V clipHeldP = flip(clipHeld, pendingSide);
        const V turnEmitted = select(greater(heldP, clipHeldP), add(mul(h, clipHeldP), c), ceiling);

        V emitted = select(turn, turnEmitted, select(rewrite, rewritten, ceiling));
        emitted = select(pending, flip(emitted, pendingSide), r.held);
        V clipped = select(fresh, clipHeld, select(rewrite, clipRewritten, clipReset));
        clipped = select(clips, flip(clipped, clipSide), x);
        r.held = select(clips, scaled(clipped), clipped);
        r.high = above;
        r.low = below;
        return limited(emitted, clipped);
    };

    double last[2][lanes] = {};
    const std::int32_t iterations = plan.iterations;
    LaneRecord l = records[0], r = records[1];
    const LaneChannel &cl = channels[0], &cr = channels[1];
    for (std::int32_t i = 0; i < iterations; i += lanes) {
        V inL[lanes], inR[lanes], outL[lanes], outR[lanes];
        V heldL[lanes], heldR[lanes];
#pragma GCC unroll 4
        for (std::int32_t k = 0; k < lanes; ++k) {
            inL[k] = load(cl.x[k] + i);
            inR[k] = load(cr.x[k] + i);
        }
        transpose(inL);
        transpose(inR);
#pragma GCC unroll 4
        for (std::int32_t u = 0; u < lanes; ++u) {
            outL[u] = step(l, inL[u]);
            outR[u] = step(r, inR[u]);
            heldL[u] = l.held;
            heldR[u] = r.held;
        }
        transpose(outL);
        transpose(outR);
#pragma GCC unroll 4
        for (std::int32_t k = 0; k < lanes; ++k) {
            store(cl.y[k] + i, outL[k]);
            store(cr.y[k] + i, outR[k]);
        }
        // The held value the tile's last frame leaves, once its block is done.
        if (cl.lastAt >= i && cl.lastAt < i + lanes) {
            store(last[0], heldL[cl.lastAt - i]);
        }
        if (cr.lastAt >= i && cr.lastAt < i + lanes) {
            store(last[1], heldR[cr.lastAt - i]);
        }
    }

    for (int c = 0; c < 2; ++c) {
        states[c]->held = last[c][channels[c].lastLane];
        states[c]->pending = sideBeyond(xs[c][n - 1]);
    }
}
#endif
} // namespace

std::int32_t BRINKWALL_WIDE_ENTRY(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                                  std::int32_t rateMultiple, ChannelState& state)
{
    return rateMultiple == 1 ? clipTile<true>(x, jitter, y, n, 1, state)
                             : clipTile<false>(x, jitter, y, n, rateMultiple, state);
}

#if defined(BRINKWALL_QUIET_ENTRY)
std::int32_t BRINKWALL_QUIET_ENTRY(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                   std::int32_t i, std::int32_t frames, double held[2])
{
    return quietRun(inLeft, inRight, outLeft, outRight, i, frames, held);
}
std::int32_t BRINKWALL_QUIET_ENTRY(const double* inLeft, const double* inRight, double* outLeft,
                                   double* outRight, std::int32_t i, std::int32_t frames, double held[2])
{
    return quietRun(inLeft, inRight, outLeft, outRight, i, frames, held);
}
#endif

#if defined(BRINKWALL_TALLIED_QUIET_ENTRY)
std::int32_t BRINKWALL_TALLIED_QUIET_ENTRY(const float* inLeft, const float* inRight, float* outLeft,
                                           float* outRight, std::int32_t i, std::int32_t frames,
                                           double held[2], OutputTally& tally)
{
    return quietRunTallied(inLeft, inRight, outLeft, outRight, i, frames, held, tally);
}
std::int32_t BRINKWALL_TALLIED_QUIET_ENTRY(const double* inLeft, const double* inRight, double* outLeft,
                                           double* outRight, std::int32_t i, std::int32_t frames,
                                           double held[2], OutputTally& tally)
{
    return quietRunTallied(inLeft, inRight, outLeft, outRight, i, frames, held, tally);
}
#endif

} // namespace brinkwall::wide

#if defined(BRINKWALL_LANES_ENTRY)
namespace brinkwall::wide {
void BRINKWALL_PLAN_ENTRY(const double* left, const double* right, std::int32_t n, LanePlan& plan)
{
    planTile(left, right, n, plan);
}
void BRINKWALL_LANES_ENTRY(const double* left, const double* right, double* outLeft, double* outRight,
                           std::int32_t n, std::int32_t rateMultiple, const LanePlan& plan,
                           ChannelState& leftState, ChannelState& rightState)
{
    if (rateMultiple == 1) {
        runTile<true>(left, right, outLeft, outRight, n, 1, plan, leftState, rightState);
    } else {
        runTile<false>(left, right, outLeft, outRight, n, rateMultiple, plan, leftState, rightState);
    }
}
} // namespace brinkwall::wide
#endif
