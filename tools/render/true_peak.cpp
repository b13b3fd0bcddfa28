#include "tools/render/true_peak.h"

#include "tools/render/render_error.h"
#include "tools/render/true_peak_filters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#define BRINKWALL_TRUE_PEAK_WIDE 1
#endif
// The iterations of a loop so marked touch different elements (clang reads
// that from the restrict pointers alone, and warns where it cannot use it).
#if defined(__clang__)
#define BRINKWALL_INDEPENDENT
#else
#define BRINKWALL_INDEPENDENT _Pragma("GCC ivdep")
#endif

namespace brinkwall::render {

namespace {

namespace f = true_peak_filters;

constexpr std::size_t side = f::stageASide; // stage A's reach on either side
constexpr std::size_t taps = 2 * side;      // stage A's interpolating phase
constexpr std::size_t size = std::size_t{1} << f::fftBits;
constexpr std::size_t hop = size - taps; // new samples per FFT block
constexpr std::size_t sideB = f::stageBSide, sideC = f::stageCSide;
// The 2x points a 16x point can weigh on either side (through stages B and
// C), with room to spare, and the 2x points of a stretch, which the bound
// passes or skips as one.
constexpr std::size_t reach = 16, stretch = 32;
static_assert(reach >= sideC / 2 + sideB + 2 && reach <= stretch && (2 * hop) % stretch == 0 &&
              reach % 2 == 0);

// The filters see every sample scaled by this power of two (exact), so no
// sum in the FFT (at most `size` samples) or gain of a filter can overflow
// even the largest double; the figure is scaled back, at most to the
// largest double.
constexpr double headroom = 1.0 / 65536.0;
static_assert(size <= 32768, "the headroom covers sums of at most 2^15 samples");

// The FFT's twiddles and stage A's spectrum (scaled by 1 / size, so the
// inverse transform needs no scaling), made once from the tabulated
// constants with nothing but exactly rounded arithmetic: the same bits on
// every target.
struct Tables {
    std::vector<double> twiddleRe, twiddleIm, filterRe, filterIm;
};

// The transforms: radix 2 in place, depth first so that each small block
// is finished while it is in the cache. Forward by decimation in frequency
// (natural order in, bit-reversed out), inverse by decimation in time
// (bit-reversed in, natural out), so the spectrum is never reordered: stage
// A's spectrum is kept bit-reversed too. Each output is the same sequence of
// operations however wide the loops run.

// One pass of either kind over a group of `n`: the twiddles of its level
// are table[n / 2 - 1 ..].
[[gnu::always_inline]] inline void splitPass(double* __restrict re, double* __restrict im, std::size_t n,
                                             const double* __restrict wr, const double* __restrict wi)
{
    const std::size_t half = n / 2;
    double* __restrict r2 = re + half;
    double* __restrict i2 = im + half;
    BRINKWALL_INDEPENDENT
    for (std::size_t j = 0; j < half; ++j) {
        const double ar = re[j], ai = im[j], br = r2[j], bi = i2[j];
        re[j] = ar + br;
        im[j] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        r2[j] = dr * wr[j] - di * wi[j];
        i2[j] = dr * wi[j] + di * wr[j];
    }
}

[[gnu::always_inline]] inline void joinPass(double* __restrict re, double* __restrict im, std::size_t n,
                                            const double* __restrict wr, const double* __restrict wi)
{
    const std::size_t half = n / 2;
    double* __restrict r2 = re + half;
    double* __restrict i2 = im + half;
    BRINKWALL_INDEPENDENT
    for (std::size_t j = 0; j < half; ++j) {
        const double ar = re[j], ai = im[j];
        const double br = r2[j] * wr[j] - i2[j] * wi[j], bi = r2[j] * wi[j] + i2[j] * wr[j];
        re[j] = ar + br;
        im[j] = ai + bi;
        r2[j] = ar - br;
        i2[j] = ai - bi;
    }
}

// The last two passes of a forward leaf (first two of an inverse one) on
// each group of four at once; their twiddles are 1 and -i, exactly.
[[gnu::always_inline]] inline void splitFours(double* __restrict re, double* __restrict im, std::size_t n)
{
    BRINKWALL_INDEPENDENT
    for (std::size_t at = 0; at < n; at += 4) {
        double* r = re + at;
        double* i = im + at;
        const double r0 = r[0] + r[2], i0 = i[0] + i[2], r2 = r[0] - r[2], i2 = i[0] - i[2];
        const double r1 = r[1] + r[3], i1 = i[1] + i[3], r3 = i[1] - i[3], i3 = r[3] - r[1];
        r[0] = r0 + r1;
        i[0] = i0 + i1;
        r[1] = r0 - r1;
        i[1] = i0 - i1;
        r[2] = r2 + r3;
        i[2] = i2 + i3;
        r[3] = r2 - r3;
        i[3] = i2 - i3;
    }
}

[[gnu::always_inline]] inline void joinFours(double* __restrict re, double* __restrict im, std::size_t n)
{
    BRINKWALL_INDEPENDENT
    for (std::size_t at = 0; at < n; at += 4) {
        double* r = re + at;
        double* i = im + at;
        const double r0 = r[0] + r[1], i0 = i[0] + i[1], r1 = r[0] - r[1], i1 = i[0] - i[1];
        const double r2 = r[2] + r[3], i2 = i[2] + i[3], r3 = i[2] - i[3], i3 = r[3] - r[2];
        r[0] = r0 + r2;
        i[0] = i0 + i2;
        r[2] = r0 - r2;
        i[2] = i0 - i2;
        r[1] = r1 + r3;
        i[1] = i1 + i3;
        r[3] = r1 - r3;
        i[3] = i1 - i3;
    }
}

// Two passes at once on a group of `n` (levels n and n / 2 forward, n / 2
// and n backward): each element sees the same operations in the same order
// as in two single passes, with half the trips through memory.
[[gnu::always_inline]] inline void splitTwice(const Tables& t, double* __restrict re, double* __restrict im,
                                              std::size_t n)
{
    const std::size_t q = n / 4;
    const double* __restrict wr = t.twiddleRe.data() + n / 2 - 1;
    const double* __restrict wi = t.twiddleIm.data() + n / 2 - 1;
    const double* __restrict vr = t.twiddleRe.data() + n / 4 - 1;
    const double* __restrict vi = t.twiddleIm.data() + n / 4 - 1;
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    double* __restrict r2 = re + 2 * q;
    double* __restrict i2 = im + 2 * q;
    double* __restrict r3 = re + 3 * q;
    double* __restrict i3 = im + 3 * q;
    BRINKWALL_INDEPENDENT
    for (std::size_t j = 0; j < q; ++j) {
        const double x0r = re[j], x0i = im[j], x1r = r1[j], x1i = i1[j];
        const double x2r = r2[j], x2i = i2[j], x3r = r3[j], x3i = i3[j];
        // Level n: (0, 2) by w^j, (1, 3) by w^(j + n/4).
        const double a0r = x0r + x2r, a0i = x0i + x2i, d0r = x0r - x2r, d0i = x0i - x2i;
        const double a2r = d0r * wr[j] - d0i * wi[j], a2i = d0r * wi[j] + d0i * wr[j];
        const double a1r = x1r + x3r, a1i = x1i + x3i, d1r = x1r - x3r, d1i = x1i - x3i;
        const double a3r = d1r * wr[j + q] - d1i * wi[j + q], a3i = d1r * wi[j + q] + d1i * wr[j + q];
        // Level n / 2 in each half: (0, 1) and (2, 3) by v^j.
        re[j] = a0r + a1r;
        im[j] = a0i + a1i;
        const double e0r = a0r - a1r, e0i = a0i - a1i;
        r1[j] = e0r * vr[j] - e0i * vi[j];
        i1[j] = e0r * vi[j] + e0i * vr[j];
        r2[j] = a2r + a3r;
        i2[j] = a2i + a3i;
        const double e2r = a2r - a3r, e2i = a2i - a3i;
        r3[j] = e2r * vr[j] - e2i * vi[j];
        i3[j] = e2r * vi[j] + e2i * vr[j];
    }
}

[[gnu::always_inline]] inline void joinTwice(const Tables& t, double* __restrict re, double* __restrict im,
                                             std::size_t n)
{
    const std::size_t q = n / 4;
    const double* __restrict wr = t.twiddleRe.data() + n / 2 - 1;
    const double* __restrict wi = t.twiddleIm.data() + n / 2 - 1;
    const double* __restrict vr = t.twiddleRe.data() + n / 4 - 1;
    const double* __restrict vi = t.twiddleIm.data() + n / 4 - 1;
    double* __restrict r1 = re + q;
    double* __restrict i1 = im + q;
    double* __restrict r2 = re + 2 * q;
    double* __restrict i2 = im + 2 * q;
    double* __restrict r3 = re + 3 * q;
    double* __restrict i3 = im + 3 * q;
    BRINKWALL_INDEPENDENT
    for (std::size_t j = 0; j < q; ++j) {
        const double x0r = re[j], x0i = im[j], x1r = r1[j], x1i = i1[j];
        const double x2r = r2[j], x2i = i2[j], x3r = r3[j], x3i = i3[j];
        // Level n / 2 in each half: (0, 1) and (2, 3) by v^j.
        const double b1r = x1r * vr[j] - x1i * vi[j], b1i = x1r * vi[j] + x1i * vr[j];
        const double a0r = x0r + b1r, a0i = x0i + b1i, a1r = x0r - b1r, a1i = x0i - b1i;
        const double b3r = x3r * vr[j] - x3i * vi[j], b3i = x3r * vi[j] + x3i * vr[j];
        const double a2r = x2r + b3r, a2i = x2i + b3i, a3r = x2r - b3r, a3i = x2i - b3i;
        // Level n: (0, 2) by w^j, (1, 3) by w^(j + n/4).
        const double c2r = a2r * wr[j] - a2i * wi[j], c2i = a2r * wi[j] + a2i * wr[j];
        re[j] = a0r + c2r;
        im[j] = a0i + c2i;
        r2[j] = a0r - c2r;
        i2[j] = a0i - c2i;
        const double c3r = a3r * wr[j + q] - a3i * wi[j + q], c3i = a3r * wi[j + q] + a3i * wr[j + q];
        r1[j] = a1r + c3r;
        i1[j] = a1i + c3i;
        r3[j] = a1r - c3r;
        i3[j] = a1i - c3i;
    }
}

// Every group of `n` in a leaf of `total`, two levels at once; small groups
// with their length known, so their loops need no ends of their own.
template <std::size_t n>
[[gnu::always_inline]] inline void splitLevels(const Tables& t, double* re, double* im, std::size_t total)
{
    for (std::size_t at = 0; at < total; at += n) {
        splitTwice(t, re + at, im + at, n);
    }
}

template <std::size_t n>
[[gnu::always_inline]] inline void joinLevels(const Tables& t, double* re, double* im, std::size_t total)
{
    for (std::size_t at = 0; at < total; at += n) {
        joinTwice(t, re + at, im + at, n);
    }
}

constexpr std::size_t leaf = 2048; // a group this small runs breadth first
static_assert(size == 16 * leaf, "two double passes above the leaves");

[[gnu::always_inline]] inline void splitLeaf(const Tables& t, double* re, double* im)
{
    splitLevels<2048>(t, re, im, leaf);
    splitLevels<512>(t, re, im, leaf);
    splitLevels<128>(t, re, im, leaf);
    splitLevels<32>(t, re, im, leaf);
    for (std::size_t at = 0; at < leaf; at += 8) {
        splitPass(re + at, im + at, 8, t.twiddleRe.data() + 3, t.twiddleIm.data() + 3);
    }
    splitFours(re, im, leaf);
}

[[gnu::always_inline]] inline void joinLeaf(const Tables& t, double* re, double* im)
{
    joinFours(re, im, leaf);
    for (std::size_t at = 0; at < leaf; at += 8) {
        joinPass(re + at, im + at, 8, t.twiddleRe.data() + 3, t.twiddleIm.data() + 3);
    }
    joinLevels<32>(t, re, im, leaf);
    joinLevels<128>(t, re, im, leaf);
    joinLevels<512>(t, re, im, leaf);
    joinLevels<2048>(t, re, im, leaf);
}

// The forward transform of `size` points, out bit-reversed: depth first,
// two levels a pass, down to the leaves.
[[gnu::always_inline]] inline void forwardBody(const Tables& t, double* re, double* im)
{
    splitTwice(t, re, im, size);
    for (std::size_t quarter = 0; quarter < size; quarter += size / 4) {
        splitTwice(t, re + quarter, im + quarter, size / 4);
        for (std::size_t at = quarter; at < quarter + size / 4; at += leaf) {
            splitLeaf(t, re + at, im + at);
        }
    }
}

// The forward transform of `size` points given bit-reversed, out in
// natural order: the inverse, with the parts exchanged.
[[gnu::always_inline]] inline void backwardBody(const Tables& t, double* re, double* im)
{
    for (std::size_t quarter = 0; quarter < size; quarter += size / 4) {
        for (std::size_t at = quarter; at < quarter + size / 4; at += leaf) {
            joinLeaf(t, re + at, im + at);
        }
        joinTwice(t, re + quarter, im + quarter, size / 4);
    }
    joinTwice(t, re, im, size);
}

[[gnu::always_inline]] inline void multiplyBody(const Tables& t, double* __restrict re, double* __restrict im)
{
    const double* __restrict hr = t.filterRe.data();
    const double* __restrict hi = t.filterIm.data();
    BRINKWALL_INDEPENDENT
    for (std::size_t k = 0; k < size; ++k) {
        const double xr = re[k], xi = im[k];
        re[k] = xr * hr[k] - xi * hi[k];
        im[k] = xr * hi[k] + xi * hr[k];
    }
}

// Stage A's interpolating points of two blocks at once (the first in the
// real part, the second in the imaginary), by overlap-save: in re/im the
// blocks, out their circular convolutions with stage A's taps.
[[gnu::always_inline]] inline void convolveBody(const Tables& t, double* re, double* im)
{
    forwardBody(t, re, im);
    multiplyBody(t, re, im);
    // The inverse is the forward transform with the parts exchanged.
    backwardBody(t, im, re);
}

// Stages B and C on one stretch of 2x points [a, a + stretch) of `twice`:
// every 16x point between them, the highest magnitude of those given.
[[gnu::always_inline]] inline double stretchBody(const double* twice, std::size_t a, double highest)
{
    // The 4x signal at 4x indices 2a - sideC + 1 .. 2a + 2 stretch + sideC.
    constexpr std::size_t span = 2 * stretch + 2 * sideC;
    double four[span];
    const std::size_t first = 2 * a - sideC + 1; // odd: sideC is even
    static_assert(sideC % 2 == 0);
    for (std::size_t k = 0; k < span; k += 2) {
        // 4x index first + k is odd: the point after 2x point (first + k - 1) / 2.
        four[k + 1] = twice[(first + k + 1) / 2];
    }
    double odd[span / 2];
    for (std::size_t k = 0; k < span / 2; ++k) {
        odd[k] = 0.0;
    }
    // Stage B, the tap order of every point's sum fixed, many points at once.
    for (std::size_t j = 0; j < 2 * sideB; ++j) {
        const double c = f::stageB[j];
        const double* from = twice + (first - 1) / 2 - sideB + 1 + j;
        for (std::size_t k = 0; k < span / 2; ++k) {
            odd[k] = odd[k] + c * from[k];
        }
    }
    for (std::size_t k = 0; k < span / 2; ++k) {
        four[2 * k] = odd[k];
    }
    // The 4x points in the stretch (odd ones are 16x points too).
    for (std::size_t k = sideC; k < sideC + 2 * stretch; k += 2) {
        highest = std::fabs(four[k]) > highest ? std::fabs(four[k]) : highest;
    }
    // Stage C: three points between each pair of 4x points.
    for (std::size_t q = 0; q < 3; ++q) {
        double sum[2 * stretch];
        for (std::size_t k = 0; k < 2 * stretch; ++k) {
            sum[k] = 0.0;
        }
        for (std::size_t j = 0; j < 2 * sideC; ++j) {
            const double c = f::stageC[q][j];
            const double* from = four + j;
            for (std::size_t k = 0; k < 2 * stretch; ++k) {
                sum[k] = sum[k] + c * from[k];
            }
        }
        for (std::size_t k = 0; k < 2 * stretch; ++k) {
            highest = std::fabs(sum[k]) > highest ? std::fabs(sum[k]) : highest;
        }
    }
    return highest;
}

// The largest |x| of `n` values (a multiple of 4) and `start`: the same
// whatever the order, so four lanes at a time.
[[gnu::always_inline]] inline double largestBody(const double* x, std::size_t n, double start)
{
    double lanes[4] = {start, start, start, start};
    for (std::size_t i = 0; i < n; i += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            const double v = std::fabs(x[i + l]);
            lanes[l] = v > lanes[l] ? v : lanes[l];
        }
    }
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// What a stretch's points can reach at most (see provenBound): `level`
// times the largest 2x point at its ends or within, plus `curvature` times
// the largest second difference of the 2x points they weigh, plus a hair of
// the largest of those points for rounding.
struct Bound {
    double level, curvature;
};

// Stages B and C over the 2x points [reach, reach + 2 hop) of `twice`,
// skipping each stretch whose every point provably stays at or below the
// highest so far. A point between 2x points i and i + 1 weighs the points
// and second differences at i - 10 .. i + 12; a stretch's bound reads both
// from the blocks of 16 around it (a few more than it needs, which is
// safe).
constexpr std::size_t block = 16;
constexpr std::size_t blocks = (2 * reach + 2 * hop) / block;
static_assert(reach == block && stretch == 2 * block && (2 * reach + 2 * hop) % block == 0);

// Each block's largest point and second difference (in the buffer's first
// and last blocks, all but at its very ends, which no stretch weighs).
[[gnu::always_inline]] inline void measureBlocks(const double* twice, double* __restrict peaks,
                                                 double* __restrict bends)
{
    const auto bendsOf = [twice](std::size_t from, std::size_t to) {
        double d = 0.0;
        for (std::size_t j = from; j < to; ++j) {
            const double e = std::fabs((twice[j - 1] + twice[j + 1]) - 2.0 * twice[j]);
            d = e > d ? e : d;
        }
        return d;
    };
    peaks[0] = largestBody(twice, block, 0.0);
    peaks[blocks - 1] = largestBody(twice + (blocks - 1) * block, block, 0.0);
    bends[0] = bendsOf(1, block);
    bends[blocks - 1] = bendsOf((blocks - 1) * block, blocks * block - 1);
    for (std::size_t b = 1; b + 1 < blocks; ++b) {
        const double* x = twice + b * block;
        double p[4] = {0.0, 0.0, 0.0, 0.0}, d[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t j = 0; j < block; j += 4) {
            for (std::size_t l = 0; l < 4; ++l) {
                const double v = std::fabs(x[j + l]);
                p[l] = v > p[l] ? v : p[l];
                const double e = std::fabs((x[j + l - 1] + x[j + l + 1]) - 2.0 * x[j + l]);
                d[l] = e > d[l] ? e : d[l];
            }
        }
        peaks[b] = std::max(std::max(p[0], p[1]), std::max(p[2], p[3]));
        bends[b] = std::max(std::max(d[0], d[1]), std::max(d[2], d[3]));
    }
}

// At most what the points of the stretch from 2x point a can reach.
[[gnu::always_inline]] inline double stretchBound(const double* twice, const double* peaks,
                                                  const double* bends, std::size_t a, Bound bound)
{
    // Blocks b .. b + 3 hold 2x points a - 16 .. a + 47.
    const std::size_t b = (a - reach) / block;
    const double ends = std::max(std::max(peaks[b + 1], peaks[b + 2]), std::fabs(twice[a + stretch]));
    const double weighed = std::max(std::max(ends, peaks[b]), peaks[b + 3]);
    const double bend = std::max(std::max(bends[b], bends[b + 1]), std::max(bends[b + 2], bends[b + 3]));
    return ends * bound.level + bend * bound.curvature + weighed * 0x1p-20;
}

[[gnu::always_inline]] inline double oversampleBody(const double* twice, Bound bound, double highest,
                                                    double* __restrict peaks, double* __restrict bends)
{
    measureBlocks(twice, peaks, bends);
    // The new 2x points are 16x points too.
    for (std::size_t b = 2 * reach / block; b < blocks; ++b) {
        highest = peaks[b] > highest ? peaks[b] : highest;
    }
    for (std::size_t a = reach; a < reach + 2 * hop; a += stretch) {
        if (stretchBound(twice, peaks, bends, a, bound) > highest) {
            highest = stretchBody(twice, a, highest);
        }
    }
    return highest;
}

void convolveNarrow(const Tables& t, double* re, double* im)
{
    convolveBody(t, re, im);
}

double oversampleNarrow(const double* twice, Bound bound, double highest, double* peaks, double* bends)
{
    return oversampleBody(twice, bound, highest, peaks, bends);
}

#if BRINKWALL_TRUE_PEAK_WIDE
__attribute__((target("avx2"))) void convolveWide(const Tables& t, double* re, double* im)
{
    convolveBody(t, re, im);
}

__attribute__((target("avx2"))) double oversampleWide(const double* twice, Bound bound, double highest,
                                                      double* peaks, double* bends)
{
    return oversampleBody(twice, bound, highest, peaks, bends);
}

// The processor is asked before main, so its model is read here first.
const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

Tables makeTables()
{
    Tables t;
    // exp(-2 pi i k / size) for k < size / 2, each the product of the seeds
    // of k's bits, low bit last.
    std::vector<double> wr(size / 2), wi(size / 2);
    wr[0] = 1.0;
    wi[0] = 0.0;
    for (std::size_t k = 1; k < size / 2; ++k) {
        const std::size_t low = k & (~k + 1);
        int bit = 0;
        while ((std::size_t{1} << bit) != low) {
            ++bit;
        }
        const double c = f::twiddleCos[f::fftBits - bit], s = f::twiddleSin[f::fftBits - bit];
        const double a = wr[k - low], b = wi[k - low];
        // (a + ib)(c - is)
        wr[k] = a * c + b * s;
        wi[k] = b * c - a * s;
    }
    // Each level's in a row: level n's n / 2 twiddles from n / 2 - 1 on.
    t.twiddleRe.resize(size - 1);
    t.twiddleIm.resize(size - 1);
    for (std::size_t n = 2; n <= size; n *= 2) {
        for (std::size_t j = 0; j < n / 2; ++j) {
            t.twiddleRe[n / 2 - 1 + j] = wr[j * (size / n)];
            t.twiddleIm[n / 2 - 1 + j] = wi[j * (size / n)];
        }
    }
    // Stage A's taps at the start of a block: its circular convolution with
    // a block is the interpolating points from the taps-th sample on.
    t.filterRe.assign(size, 0.0);
    t.filterIm.assign(size, 0.0);
    for (std::size_t j = 0; j < taps; ++j) {
        t.filterRe[j] = f::stageA[j] / static_cast<double>(size);
    }
    forwardBody(t, t.filterRe.data(), t.filterIm.data());
    return t;
}

const Tables& tables()
{
    static const Tables t = makeTables();
    return t;
}

// A bound on every 16x point between 2x points i and i + 1 from what is
// cheap to read. Through stages B and C such a point is exactly sum_j g_j
// u_j of the 2x points u, for weights g made of the tabulated taps. Take
// off the straight line between u_i and u_i+1 (at most the larger of them)
// and what is left, e = g - line, is m0 at i, m1 times (u_i+1 - u_i), and
// a rest with no sum and no first moment, which is therefore sum_j k_j
// (u_j-1 - 2 u_j + u_j+1) for k the rest summed twice. So |point| <=
// (1 + |m0| + 2 |m1|) max(|u_i|, |u_i+1|) + sum_j |k_j| max|second
// difference|: small where the signal is smooth, as it is once 2x
// oversampled. The margins (2^-30 on each factor; 2^-20 of the largest
// point weighed) cover the rounding of these sums and of the computed
// points and differences, each within about 40 roundings of its exact
// value.
Bound provenBound()
{
    constexpr std::size_t width = 4 * reach + 1; // weights by 2x index - i + 2 reach
    double level = 1.0, curvature = 0.0;
    const auto account = [&](const double* g, double t) {
        double e[width];
        double m0 = 0.0, m1 = 0.0;
        for (std::size_t j = 0; j < width; ++j) {
            const double line = j == 2 * reach ? 1.0 - t : j == 2 * reach + 1 ? t : 0.0;
            e[j] = g[j] - line;
            m0 += e[j];
            m1 += e[j] * (static_cast<double>(j) - 2.0 * reach);
        }
        e[2 * reach] -= m0 - m1;
        e[2 * reach + 1] -= m1;
        double slope = 0.0, k = 0.0, sum = 0.0;
        for (std::size_t j = 0; j < width; ++j) {
            slope += e[j];
            k += slope; // k at j + 1
            sum += std::fabs(k);
        }
        level = std::max(level, 1.0 + std::fabs(m0) + 2.0 * std::fabs(m1));
        curvature = std::max(curvature, sum);
    };
    // The point half way, stage B's.
    {
        double g[width] = {};
        for (std::size_t l = 0; l < 2 * sideB; ++l) {
            g[2 * reach - sideB + 1 + l] = f::stageB[l];
        }
        account(g, 0.5);
    }
    // Stage C's between 4x points k and k + 1, k even (on a 2x point) or odd.
    for (std::size_t parity = 0; parity < 2; ++parity) {
        for (std::size_t q = 0; q < 3; ++q) {
            double g[width] = {};
            for (std::size_t j = 0; j < 2 * sideC; ++j) {
                // 4x index, from 4x index 0 at 2x index 0 of g's frame.
                const std::size_t at = 4 * reach + parity + j - sideC + 1;
                if (at % 2 == 0) {
                    g[at / 2] += f::stageC[q][j];
                } else {
                    for (std::size_t l = 0; l < 2 * sideB; ++l) {
                        g[(at - 1) / 2 - sideB + 1 + l] += f::stageC[q][j] * f::stageB[l];
                    }
                }
            }
            account(g, (4.0 * static_cast<double>(parity) + static_cast<double>(q) + 1.0) / 8.0);
        }
    }
    return {level + 0x1p-30, curvature + 0x1p-30};
}

} // namespace

int truePeakFactor(int)
{
    // 16 points a sample wherever a peak can sit between them: at 4 times, a
    // lone peak of content near the Nyquist frequency can fall 0.7 dB
    // between two points; at 16 times, 0.04 dB.
    return 16;
}

TruePeakMeter::TruePeakMeter(int channelCount, int sampleRate)
    : level(provenBound().level), bound(provenBound().curvature)
{
    if (channelCount < 1 || sampleRate < 1) {
        throw RenderError("the true-peak meter cannot measure " + std::to_string(channelCount) +
                          " channels at " + std::to_string(sampleRate) + " Hz");
    }
    tables();
    lanes.resize(static_cast<std::size_t>(channelCount));
    for (Channel& c : lanes) {
        c.input.assign(taps + 2 * hop, 0.0);
        c.twice.assign(2 * reach + 2 * hop, 0.0);
    }
    re.resize(size);
    im.resize(size);
    peaks.resize(blocks);
    bends.resize(blocks);
}

void TruePeakMeter::add(const double* interleaved, std::size_t frames)
{
    const std::size_t channels = lanes.size();
    while (frames > 0) {
        const std::size_t room = 2 * hop - lanes[0].filled;
        const std::size_t n = frames < room ? frames : room;
        for (std::size_t c = 0; c < channels; ++c) {
            double* to = lanes[c].input.data() + taps + lanes[c].filled;
            const double* from = interleaved + c;
            // A value is finite when its magnitude is at most the largest
            // double (NaN compares false), else silence.
            double peak = samplePeak;
            std::size_t i = 0;
#if defined(__SSE2__)
            if (channels == 1) {
                const __m128d sign = _mm_set1_pd(-0.0),
                              largest = _mm_set1_pd(std::numeric_limits<double>::max()),
                              scale = _mm_set1_pd(headroom);
                __m128d running = _mm_set1_pd(peak);
                for (; i + 2 <= n; i += 2) {
                    const __m128d x = _mm_loadu_pd(from + i);
                    const __m128d magnitude = _mm_andnot_pd(sign, x);
                    const __m128d finite = _mm_cmple_pd(magnitude, largest);
                    running = _mm_max_pd(_mm_and_pd(magnitude, finite), running);
                    _mm_storeu_pd(to + i, _mm_mul_pd(_mm_and_pd(x, finite), scale));
                }
                double two[2];
                _mm_storeu_pd(two, running);
                peak = std::max(two[0], two[1]);
            }
#endif
            for (; i < n; ++i) {
                const double x = from[i * channels], magnitude = std::fabs(x);
                const bool finite = magnitude <= std::numeric_limits<double>::max();
                peak = finite && magnitude > peak ? magnitude : peak;
                to[i] = finite ? x * headroom : 0.0;
            }
            samplePeak = peak;
            lanes[c].filled += n;
            if (lanes[c].filled == 2 * hop) {
                transform(lanes[c]);
            }
        }
        interleaved += n * channels;
        frames -= n;
    }
}

// Two blocks of a channel through stage A, then each through B and C.
void TruePeakMeter::transform(Channel& channel)
{
    const Tables& t = tables();
    const double* input = channel.input.data();
    for (std::size_t i = 0; i < size; ++i) {
        re[i] = input[i];
        im[i] = input[hop + i];
    }
#if BRINKWALL_TRUE_PEAK_WIDE
    if (wide) {
        convolveWide(t, re.data(), im.data());
    } else
#endif
    {
        convolveNarrow(t, re.data(), im.data());
    }
    for (std::size_t half = 0; half < 2; ++half) {
        // The 2x signal: each sample (taken `side` back, as stage A's point
        // after it lags) and the point after it.
        double* twice = channel.twice.data() + 2 * reach;
        const double* samples = input + half * hop + side;
        const double* between = (half == 0 ? re.data() : im.data()) + taps;
        for (std::size_t i = 0; i < hop; ++i) {
            twice[2 * i] = samples[i];
            twice[2 * i + 1] = between[i];
        }
        oversample(channel.twice);
    }
    std::copy(channel.input.end() - static_cast<std::ptrdiff_t>(taps), channel.input.end(),
              channel.input.begin());
    channel.filled = 0;
}

void TruePeakMeter::oversample(std::vector<double>& twice)
{
#if BRINKWALL_TRUE_PEAK_WIDE
    if (wide) {
        highest = oversampleWide(twice.data(), {level, bound}, highest, peaks.data(), bends.data());
    } else
#endif
    {
        highest = oversampleNarrow(twice.data(), {level, bound}, highest, peaks.data(), bends.data());
    }
    std::copy(twice.end() - static_cast<std::ptrdiff_t>(2 * reach), twice.end(), twice.begin());
}

double TruePeakMeter::peak()
{
    if (!finished) {
        // Silence after the stream until every point it reaches is read:
        // stage A's reach, then B's and C's lag.
        for (Channel& c : lanes) {
            std::size_t owed = taps + reach;
            while (true) {
                std::fill(c.input.begin() + static_cast<std::ptrdiff_t>(taps + c.filled), c.input.end(), 0.0);
                const std::size_t zeros = 2 * hop - c.filled;
                c.filled = 2 * hop;
                transform(c);
                if (zeros >= owed) {
                    break;
                }
                owed -= zeros;
            }
        }
        finished = true;
    }
    const double largest = std::numeric_limits<double>::max();
    const double between = highest >= largest * headroom ? largest : highest / headroom;
    // The reconstruction passes through every sample.
    return between > samplePeak ? between : samplePeak;
}

} // namespace brinkwall::render
