#pragma once

// The meter kernel, included once by each kernel translation unit with
// BRINKWALL_METER_ENTRY naming its entry points. Everything else has
// internal linkage, so the copies built for different instruction sets never
// meet at link time. A register of samples at a time: quiet registers cost a
// magnitude, a maximum and one comparison; the exact ratio, a division, is
// taken only for the rare sample that may beat the largest so far.

#include "meters/meter_kernel.h"

#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#define BRINKWALL_METER_LANES_SSE 1
#elif defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define BRINKWALL_METER_LANES_SSE 1
#else
#include <cstring>
#endif

namespace brinkwall::meter {
namespace {

// The limit of the register test below (never under 1).
inline double candidateLimit(double ratio)
{
    const double below = (ratio < ratioCap ? ratio : ratioCap) * (1.0 - 0x1p-16);
    return below > 1.0 ? below : 1.0;
}

#if defined(__AVX2__)
struct FloatLanes {
    using Sample = float;
    using V = __m256;
    using Count = __m256i;
    static constexpr std::int32_t width = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static V splat(double v) { return _mm256_set1_ps(static_cast<float>(v)); }
    static V zero() { return _mm256_setzero_ps(); }
    static Count noCount() { return _mm256_setzero_si256(); }
    static V abs(V v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static V unequal(V x, V y) { return _mm256_cmp_ps(x, y, _CMP_NEQ_OQ); }
    static V changed(V, V, V unequalLanes) { return unequalLanes; }
    static unsigned bits(V m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
    static V beyond(V ax, V limit, V ay) { return _mm256_cmp_ps(ax, _mm256_mul_ps(limit, ay), _CMP_GT_OQ); }
    static V either(V a, V b) { return _mm256_or_ps(a, b); }
    static Count add(Count c, V m) { return _mm256_sub_epi32(c, _mm256_castps_si256(m)); }
    static double largest(V v)
    {
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        return static_cast<double>(_mm_cvtss_f32(m));
    }
    static std::uint32_t total(Count c)
    {
        alignas(32) std::uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), c);
        std::uint32_t sum = 0;
        for (std::uint32_t lane : lanes) {
            sum += lane;
        }
        return sum;
    }
};

struct DoubleLanes {
    using Sample = double;
    using V = __m256d;
    using Count = __m256i;
    static constexpr std::int32_t width = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V splat(double v) { return _mm256_set1_pd(v); }
    static V zero() { return _mm256_setzero_pd(); }
    static Count noCount() { return _mm256_setzero_si256(); }
    static V abs(V v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V unequal(V x, V y) { return _mm256_cmp_pd(x, y, _CMP_NEQ_OQ); }
    static V changed(V, V, V unequalLanes) { return unequalLanes; }
    static unsigned bits(V m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static V beyond(V ax, V limit, V ay) { return _mm256_cmp_pd(ax, _mm256_mul_pd(limit, ay), _CMP_GT_OQ); }
    static V either(V a, V b) { return _mm256_or_pd(a, b); }
    static Count add(Count c, V m) { return _mm256_sub_epi64(c, _mm256_castpd_si256(m)); }
    static double largest(V v)
    {
        __m128d m = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
        return _mm_cvtsd_f64(m);
    }
    static std::uint32_t total(Count c)
    {
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), c);
        return static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    }
};
#elif defined(BRINKWALL_METER_LANES_SSE)
struct FloatLanes {
    using Sample = float;
    using V = __m128;
    using Count = __m128i;
    static constexpr std::int32_t width = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static V splat(double v) { return _mm_set1_ps(static_cast<float>(v)); }
    static V zero() { return _mm_setzero_ps(); }
    static Count noCount() { return _mm_setzero_si128(); }
    static V abs(V v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
    static V max(V a, V b) { return _mm_max_ps(a, b); }
    static V unequal(V x, V y) { return _mm_cmpneq_ps(x, y); }
    static V changed(V x, V y, V unequalLanes) { return _mm_and_ps(unequalLanes, _mm_cmpord_ps(x, y)); }
    static unsigned bits(V m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
    static V beyond(V ax, V limit, V ay) { return _mm_cmpgt_ps(ax, _mm_mul_ps(limit, ay)); }
    static V either(V a, V b) { return _mm_or_ps(a, b); }
    static Count add(Count c, V m) { return _mm_sub_epi32(c, _mm_castps_si128(m)); }
    static double largest(V v)
    {
        V m = _mm_max_ps(v, _mm_movehl_ps(v, v));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        return static_cast<double>(_mm_cvtss_f32(m));
    }
    static std::uint32_t total(Count c)
    {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
};

struct DoubleLanes {
    using Sample = double;
    using V = __m128d;
    using Count = __m128i;
    static constexpr std::int32_t width = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static V splat(double v) { return _mm_set1_pd(v); }
    static V zero() { return _mm_setzero_pd(); }
    static Count noCount() { return _mm_setzero_si128(); }
    static V abs(V v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V unequal(V x, V y) { return _mm_cmpneq_pd(x, y); }
    static V changed(V x, V y, V unequalLanes) { return _mm_and_pd(unequalLanes, _mm_cmpord_pd(x, y)); }
    static unsigned bits(V m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static V beyond(V ax, V limit, V ay) { return _mm_cmpgt_pd(ax, _mm_mul_pd(limit, ay)); }
    static V either(V a, V b) { return _mm_or_pd(a, b); }
    static Count add(Count c, V m) { return _mm_sub_epi64(c, _mm_castpd_si128(m)); }
    static double largest(V v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
    static std::uint32_t total(Count c)
    {
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c);
        return static_cast<std::uint32_t>(lanes[0] + lanes[1]);
    }
};
#else
// Other processors: the same 16-byte registers in the compiler's generic
// vectors, each lane the same IEEE comparison, product or maximum as the
// SSE2 lanes' (a maximum is "a > b ? a : b", as maxps has it, so a lane that
// is not a number never wins), and masks of all-ones lanes.
using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(16)));
using Words = std::int32_t __attribute__((vector_size(16)));
using Longs = std::int64_t __attribute__((vector_size(16)));

template <typename To, typename From> To bitsAs(From v)
{
    static_assert(sizeof(To) == sizeof(From), "same register");
    To to;
    std::memcpy(&to, &v, sizeof to);
    return to;
}

template <typename SampleType, typename Register, typename Mask, typename Bits, Bits magnitudeBits>
struct GenericLanes {
    using Sample = SampleType;
    using V = Register;
    using Count = Mask;
    static constexpr std::int32_t width = static_cast<std::int32_t>(sizeof(V) / sizeof(Sample));
    static V load(const Sample* p)
    {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static V splat(double v) { return V{} + static_cast<Sample>(v); }
    static V zero() { return V{}; }
    static Count noCount() { return Count{}; }
    static V abs(V v) { return bitsAs<V>(bitsAs<Count>(v) & magnitudeBits); }
    static V select(Count mask, V ifSet, V ifClear)
    {
        return bitsAs<V>((mask & bitsAs<Count>(ifSet)) | (~mask & bitsAs<Count>(ifClear)));
    }
    static V max(V a, V b) { return select(bitsAs<Count>(a > b), a, b); }
    static V unequal(V x, V y) { return bitsAs<V>(x != y); }
    static V changed(V x, V y, V unequalLanes)
    {
        return bitsAs<V>(bitsAs<Count>(unequalLanes) & bitsAs<Count>(x == x) & bitsAs<Count>(y == y));
    }
    static unsigned bits(V m)
    {
        const Count lanes = bitsAs<Count>(m);
        unsigned set = 0;
        for (std::int32_t k = 0; k < width; ++k) {
            set |= lanes[k] != 0 ? 1u << k : 0u;
        }
        return set;
    }
    static V beyond(V ax, V limit, V ay) { return bitsAs<V>(ax > limit * ay); }
    static V either(V a, V b) { return bitsAs<V>(bitsAs<Count>(a) | bitsAs<Count>(b)); }
    static Count add(Count c, V m) { return c - bitsAs<Count>(m); }
    static double largest(V v)
    {
        Sample m = v[0];
        for (std::int32_t k = 1; k < width; ++k) {
            m = v[k] > m ? v[k] : m;
        }
        return static_cast<double>(m);
    }
    static std::uint32_t total(Count c)
    {
        std::int64_t sum = 0;
        for (std::int32_t k = 0; k < width; ++k) {
            sum += c[k];
        }
        return static_cast<std::uint32_t>(sum);
    }
};

using FloatLanes = GenericLanes<float, Floats, Words, std::int32_t, 0x7FFFFFFF>;
using DoubleLanes = GenericLanes<double, Doubles, Longs, std::int64_t, 0x7FFFFFFFFFFFFFFF>;
#endif

// The register test for the ratio: a lane whose
// |x| exceeds limit * |y| may beat the largest ratio. At a largest ratio of
// 1 the limit is 1 and the test exact (no product rounds); above, the
// limit sits 2^-16 below the largest, far wider than the rounding of the
// product (2^-24 for float lanes), so no sample whose ratio beats the
// largest is ever passed over. Unchanged lanes (|x| = |y|) and lanes that
// are not a number never pass, so the test needs no mask of changed lanes.
// Four registers at a time, then one, then the last few samples padded with
// zeros (unchanged, and no peak) into one more. The kernels read back what
// the clipping tiles wrote, where most samples changed: every register is
// counted and tested for the ratio in the one pass.
template <typename Lanes>
void tallyLanes(const typename Lanes::Sample* x, const typename Lanes::Sample* y, std::int32_t n,
                ChannelTally& tally)
{
    using Sample = typename Lanes::Sample;
    using V = typename Lanes::V;
    constexpr std::int32_t width = Lanes::width;
    V peak0 = Lanes::zero();
    V peak1 = Lanes::zero();
    typename Lanes::Count count = Lanes::noCount();
    double ratio = tally.ratio;
    V limit = Lanes::splat(candidateLimit(ratio));

    // Up to four registers: counted, their peaks kept, and only the lanes
    // the ratio test passed divided (no other can beat the largest ratio).
    const auto stretch = [&](const Sample* xs, const Sample* ys, std::int32_t registers) {
        // The lanes that passed, a bit each (at most 32: four registers of
        // eight floats), so no array of registers lives on the stack.
        std::uint32_t passed = 0;
        for (std::int32_t r = 0; r < registers; ++r) {
            const V xv = Lanes::load(xs + r * width);
            const V yv = Lanes::load(ys + r * width);
            const V ay = Lanes::abs(yv);
            // A lane that is not a number leaves a maximum as it was.
            if (r % 2 == 0) {
                peak0 = Lanes::max(ay, peak0);
            } else {
                peak1 = Lanes::max(ay, peak1);
            }
            count = Lanes::add(count, Lanes::changed(xv, yv, Lanes::unequal(xv, yv)));
            passed |= Lanes::bits(Lanes::beyond(Lanes::abs(xv), limit, ay)) << (r * width);
        }
        if (passed != 0) {
            for (; passed != 0; passed &= passed - 1) {
                const std::int32_t k = __builtin_ctz(passed);
                if (changedSample(xs[k], ys[k])) {
                    ratio = largerRatio(ratio, xs[k], ys[k]);
                }
            }
            limit = Lanes::splat(candidateLimit(ratio));
        }
    };

    std::int32_t i = 0;
    for (; i + 4 * width <= n; i += 4 * width) {
        stretch(x + i, y + i, 4);
    }
    for (; i + width <= n; i += width) {
        stretch(x + i, y + i, 1);
    }
    if (i < n) {
        Sample lastX[static_cast<std::size_t>(width)] = {}, lastY[static_cast<std::size_t>(width)] = {};
        for (std::int32_t k = 0; i + k < n; ++k) {
            lastX[k] = x[i + k];
            lastY[k] = y[i + k];
        }
        stretch(lastX, lastY, 1);
    }
    const double largest = Lanes::largest(Lanes::max(peak0, peak1));
    tally.changed += Lanes::total(count);
    tally.peak = largest > tally.peak ? largest : tally.peak;
    tally.ratio = ratio;
}

} // namespace

void BRINKWALL_METER_ENTRY(const float* x, const float* y, std::int32_t n, ChannelTally& tally)
{
    tallyLanes<FloatLanes>(x, y, n, tally);
}

void BRINKWALL_METER_ENTRY(const double* x, const double* y, std::int32_t n, ChannelTally& tally)
{
    tallyLanes<DoubleLanes>(x, y, n, tally);
}

} // namespace brinkwall::meter
