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
// Built for AVX2, a register holds four frames; for the baseline set, two
// (SSE2, which every target has). Each lane op is one IEEE operation, the
// same as the reference's on the same operands.

#include "engine/channel_clipper.h" // the constants; none of its code is used here
#include "engine/wide_kernel.h"

#include <cstdint>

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
V notEqual(V a, V b)
{
    return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ);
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
V notEqual(V a, V b)
{
    return _mm_cmpneq_pd(a, b);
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
#endif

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

std::int32_t clipTile(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                      std::int32_t rateMultiple, ChannelState& state)
{
    if (n <= 0 || n > tileFrames) {
        return 0;
    }
    // Per frame: the side it is pending on and the side it clips on (+1,
    // -1, 0), the sample before it, and its outcomes for a clear and a set
    // bit. Rounded up to whole registers; the lanes past n are never used.
    double pendingSide[tileFrames + lanes], clipSide[tileFrames + lanes], before[tileFrames + lanes];
    double emitted0[tileFrames + lanes], emitted1[tileFrames + lanes];
    double compared0[tileFrames + lanes], compared1[tileFrames + lanes];
    double xu[tileFrames + lanes], xv[tileFrames + lanes], xf[tileFrames + lanes];
    // Bit i: the map of frame i + 1 (for a clear and a set bit of frame i),
    // and whether it is certain.
    std::uint64_t next0[words] = {}, next1[words] = {}, unsure[words] = {};

    before[0] = state.held;
    for (std::int32_t i = 1; i < n; ++i) {
        before[i] = x[i - 1];
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const double v = x[i];
        clipSide[i] = (v > threshold ? 1.0 : 0.0) - (v < -threshold ? 1.0 : 0.0);
    }
    pendingSide[0] = static_cast<double>(state.pending);
    for (std::int32_t i = 1; i < n; ++i) {
        pendingSide[i] = clipSide[i - 1];
    }

    // Frames only the exact step takes: a clip straight into the other
    // side, or a first clip from a held value beyond the threshold (set from
    // outside), whose mirrored sum could be a zero of the other sign.
    if (pendingSide[0] == 0.0 && clipSide[0] != 0.0 && magnitude(state.held) > threshold) {
        return 0;
    }
    std::int32_t m = n;
    for (std::int32_t i = 0; i < n; ++i) {
        if (pendingSide[i] * clipSide[i] < 0.0) {
            m = i;
            break;
        }
    }
    if (m == 0) {
        return 0;
    }
    // Whole registers: the lanes past m read defined values.
    for (std::int32_t i = m; i < m + lanes; ++i) {
        before[i] = pendingSide[i] = clipSide[i] = 0.0;
    }

    const V zero = all(0.0), one = all(1.0), sign = all(-0.0);
    const V ceiling = all(outputCeiling), depth = all(jitterDepth), t = all(threshold);
    const V ratio = all(static_cast<double>(rateMultiple + 1) / static_cast<double>(rateMultiple));
    const V tiny = all(0x1p-1000), huge = all(0x1p1000), bandScale = all(0x1p-40);
    std::uint32_t jitterPadded[tileFrames + lanes];
    double xPadded[tileFrames + lanes + 1];
    for (std::int32_t i = 0; i < m; ++i) {
        jitterPadded[i] = jitter[i];
        xPadded[i] = x[i];
    }
    xPadded[m] = x[m]; // the caller keeps one more input readable
    for (std::int32_t i = m; i < m + lanes; ++i) {
        jitterPadded[i] = 0;
        xPadded[i + 1] = 0.0;
    }

    for (std::int32_t i = 0; i < m; i += lanes) {
        const V v = load(xPadded + i);
        const V p = load(pendingSide + i);
        const V s = load(clipSide + i);
        const V b = load(before + i);
        const V pending = notEqual(p, zero);
        const V clips = notEqual(s, zero);
        const V side = select(pending, p, select(clips, s, one));
        const V mirrored = mul(side, v);
        const V j = jitterValues(jitterPadded + i);
        const V quotient = add(mul(j, all(0x1p-32)), mul(j, all(0x1.00000001p-64)));
        const V g = sub(one, mul(quotient, depth));
        const V h = sub(one, g);
        const V c = mul(g, t);
        const V rewritten = add(mul(h, mirrored), c);
        const V clippedRewritten = add(mul(h, rewritten), c);
        const V clippedReset = add(mul(h, ceiling), c);
        const V clippedFirst = add(mul(h, mul(side, b)), c);
        const V run = both(pending, clips);
        const V first = andNot(pending, clips);
        store(emitted1 + i, select(pending, mul(side, rewritten), b));
        store(emitted0 + i, select(pending, mul(side, ceiling), b));
        const V firstOrInput = select(first, mul(side, clippedFirst), v);
        store(compared1 + i, select(run, mul(side, clippedRewritten), firstOrInput));
        store(compared0 + i, select(run, mul(side, clippedReset), firstOrInput));
        store(xu + i, clippedRewritten);
        store(xv + i, clippedReset);
        store(xf + i, clippedFirst);

        // The next frame's map: after a run frame its bit chooses between
        // the two held values; after a first clip there is one.
        const V following = mul(side, load(xPadded + i + 1));
        V beatsRewritten, beatsReset, beatsFirst;
        if (rateMultiple == 1) {
            beatsRewritten = greater(add(clippedRewritten, clippedRewritten), following);
            beatsReset = greater(add(clippedReset, clippedReset), following);
            beatsFirst = greater(add(clippedFirst, clippedFirst), following);
        } else {
            // A product stands in for the serial sum; outside a band of
            // 2^-40 of the value the comparison is certain, inside it (and
            // where the sum could overflow) it is redone exactly.
            V doubt = zero;
            const auto beats = [&](V held) {
                const V approximate = mul(held, ratio);
                const V gap = andNot(sign, sub(approximate, following));
                const V band = BRINKWALL_WIDE_FLAW == 2
                                   ? all(-1.0)
                                   : add(mul(andNot(sign, approximate), bandScale), tiny);
                const V inBand = notGreater(gap, band);
                doubt = either(doubt, either(inBand, greater(andNot(sign, held), huge)));
                return greater(approximate, following);
            };
            beatsRewritten = beats(clippedRewritten);
            beatsReset = beats(clippedReset);
            beatsFirst = beats(clippedFirst);
            const unsigned doubtful = bitsOf(both(doubt, either(run, first)));
            unsure[i / 64] |= static_cast<std::uint64_t>(doubtful) << (i % 64);
        }
        const V firstBeats = both(first, beatsFirst);
        const unsigned map0 = bitsOf(select(run, beatsReset, firstBeats));
        const unsigned map1 = bitsOf(select(run, beatsRewritten, firstBeats));
        next0[i / 64] |= static_cast<std::uint64_t>(map0) << (i % 64);
        next1[i / 64] |= static_cast<std::uint64_t>(map1) << (i % 64);
    }
    // Comparisons on the edge, exactly.
    for (std::int32_t w = 0; w < words; ++w) {
        for (std::uint64_t doubt = unsure[w]; doubt != 0; doubt &= doubt - 1) {
            std::int32_t k = 0;
            while (((doubt >> k) & 1u) == 0) {
                ++k;
            }
            const std::int32_t i = w * 64 + k;
            if (i + 1 >= m) {
                continue;
            }
            const bool run = pendingSide[i] != 0.0;
            const double side = run ? pendingSide[i] : clipSide[i];
            const double following = side * x[i + 1];
            const std::uint64_t bit = std::uint64_t{1} << k;
            const bool after0 = scaledExactly(run ? xv[i] : xf[i], rateMultiple) > following;
            const bool after1 = scaledExactly(run ? xu[i] : xf[i], rateMultiple) > following;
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

    for (std::int32_t i = 0; i < m; i += lanes) {
        const V chosen = maskOf(static_cast<unsigned>(bit[i / 64] >> (i % 64)) & ((1u << lanes) - 1u));
        const V e = select(chosen, load(emitted1 + i), load(emitted0 + i));
        const V v = select(chosen, load(compared1 + i), load(compared0 + i));
        const V step = larger(andNot(sign, sub(e, v)), zero);
        const V limit = div(ceiling, add(mul(step, all(stepFactor)), one));
        const V r = larger(flip(limit, sign), smaller(limit, e));
        double out[lanes];
        store(out, r);
        for (std::int32_t k = 0; k < lanes && i + k < m; ++k) {
            y[i + k] = out[k];
        }
    }

    // The record after the last frame, the held value formed exactly.
    const std::int32_t last = m - 1;
    const double p = pendingSide[last];
    const double s = clipSide[last];
    const double side = p != 0.0 ? p : s;
    const bool lastBit = ((bit[last / 64] >> (last % 64)) & 1u) != 0;
    if (s == 0.0) {
        state.held = x[last];
    } else if (p == 0.0) {
        state.held = side * scaledExactly(xf[last], rateMultiple);
    } else {
        state.held = side * scaledExactly(lastBit ? xu[last] : xv[last], rateMultiple);
    }
    state.pending = static_cast<std::int32_t>(s);
    return m;
}

} // namespace

std::int32_t BRINKWALL_WIDE_ENTRY(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                                  std::int32_t rateMultiple, ChannelState& state)
{
    return clipTile(x, jitter, y, n, rateMultiple, state);
}

} // namespace brinkwall::wide
