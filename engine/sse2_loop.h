#pragma once

// The SSE2 frame loop: both channels side by side in one SSE2
// register, the same IEEE operations as the reference in the same order, so
// every output bit is the reference's. Frames that need no clipping work
// (nothing clipped before, nothing beyond the threshold now) take a short
// path, in pairs where they come in a row, with the jitter state jumped over
// the whole stretch; the rest run every step with masks instead of branches.
// Proved by FastLoop.* (tests/engine/fast_loop_test.cpp) on both paths.

#include "audio_path.h"
#include "channel_clipper.h"
#include "jitter_jump.h"
#include "jitter_quotient.h"
#include "jitter_source.h"
#include "output_tally.h"
#include "stereo_reference.h"
#include "wide_kernel.h"

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define BRINKWALL_SSE2 1
#endif

#if defined(__GNUC__)
#define BRINKWALL_NOINLINE __attribute__((noinline))
#else
#define BRINKWALL_NOINLINE
#endif

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

// How the scaled held value is divided by rateMultiple: not at all (1), by an
// exact multiplication (powers of two, where x * 2^-k is exactly x / 2^k), or
// by a real division.
enum class Divide { byOne, byPowerOfTwo, byAny };

inline __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear)
{
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// The value itself, hidden from the optimiser. Clang rewrites
// select(m, x + x, x) as x + select(m, x, -0.0), which is x everywhere but
// for a signalling NaN: the addition quiets it. Costs no instruction.
inline __m128d opaque(__m128d v)
{
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

// Both jitter states live in the two low 32-bit lanes of one register.
inline __m128d fromJitter(__m128i states)
{
    // Unsigned to double, exactly: flip the sign bit, convert as signed, add 2^31 back.
    const __m128i flipped = _mm_xor_si128(states, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
}

// The xorshift step of both sources at once.
inline __m128i advance(__m128i states)
{
    states = _mm_xor_si128(states, _mm_slli_epi32(states, 13));
    states = _mm_xor_si128(states, _mm_srli_epi32(states, 17));
    return _mm_xor_si128(states, _mm_slli_epi32(states, 5));
}

inline double lane0(__m128d v)
{
    return _mm_cvtsd_f64(v);
}
inline double lane1(__m128d v)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

inline void store(float* left, float* right, std::int32_t i, __m128d r)
{
    const __m128 narrowed = _mm_cvtpd_ps(r);
    left[i] = _mm_cvtss_f32(narrowed);
    right[i] = _mm_cvtss_f32(_mm_shuffle_ps(narrowed, narrowed, 1));
}

inline void store(double* left, double* right, std::int32_t i, __m128d r)
{
    _mm_store_sd(left + i, r);
    _mm_storeh_pd(right + i, r);
}

// Two consecutive samples, widened to double.
inline __m128d pairAt(const double* p)
{
    return _mm_loadu_pd(p);
}
inline __m128d pairAt(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Bit k set where frame k of the pair is beyond the threshold in either
// channel (NaN is not).
inline int beyondBits(__m128d pairLeft, __m128d pairRight)
{
    const __m128d threshold = _mm_set1_pd(clipThreshold);
    const __m128d signBit = _mm_set1_pd(-0.0);
    return _mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(signBit, pairLeft), threshold),
                                     _mm_cmpgt_pd(_mm_andnot_pd(signBit, pairRight), threshold)));
}

// Whether a few frames have clipping work: a flag pending or a sample
// beyond the threshold. Without, the SSE2 loop's quiet pairs are the faster;
// with, the exact step (whose branches the processor predicts).
template <typename Sample>
bool clipWork(const StereoState& stereo, const Sample* left, const Sample* right, std::int32_t n)
{
    if (stereo.leftClipper.clippedHigh || stereo.leftClipper.clippedLow || stereo.rightClipper.clippedHigh ||
        stereo.rightClipper.clippedLow) {
        return true;
    }
    std::int32_t k = 0;
    int bits = 0;
    for (; k + 2 <= n; k += 2) {
        bits |= beyondBits(pairAt(left + k), pairAt(right + k));
    }
    for (; k < n; ++k) {
        const double l = static_cast<double>(left[k]), r = static_cast<double>(right[k]);
        bits |= l > clipThreshold || l < -clipThreshold || r > clipThreshold || r < -clipThreshold ? 1 : 0;
    }
    return bits != 0;
}

// Two consecutive frames of each channel, widened to double, if none of the
// four is beyond the threshold.
inline bool loadQuietPair(const double* left, const double* right, __m128d& pairLeft, __m128d& pairRight)
{
    pairLeft = pairAt(left);
    pairRight = pairAt(right);
    return beyondBits(pairLeft, pairRight) == 0;
}

// The threshold itself is not a float: a float widened to double is beyond
// it exactly when the float is beyond the float just below it.
inline constexpr float floatThreshold = 0x1.d1282ep-1f;
static_assert(static_cast<double>(floatThreshold) < clipThreshold &&
                  static_cast<double>(0x1.d12830p-1f) > clipThreshold,
              "floatThreshold is the float just below the threshold");

inline bool loadQuietPair(const float* left, const float* right, __m128d& pairLeft, __m128d& pairRight)
{
    const __m128 rawLeft = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)));
    const __m128 rawRight = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right)));
    const __m128 magnitudes = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_movelh_ps(rawLeft, rawRight));
    if (_mm_movemask_ps(_mm_cmpgt_ps(magnitudes, _mm_set1_ps(floatThreshold))) != 0) {
        return false;
    }
    pairLeft = _mm_cvtps_pd(rawLeft);
    pairRight = _mm_cvtps_pd(rawRight);
    return true;
}

inline void storePair(float* p, __m128d r)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(r)));
}
inline void storePair(double* p, __m128d r)
{
    _mm_storeu_pd(p, r);
}

// Tallies kept in registers by loops that hold two samples a register
// (both channels of a frame, or two frames of one), flushed once at the
// end. For NoTally they are nothing, and every call on them compiles away.
//
// Where outputs rarely move from the inputs before them (quiet stretches,
// each frame emitting its input before): every register keeps the peak, of
// the outputs as computed (narrowing is monotonic and symmetric, so the
// largest float is the narrowed largest double); only a pair that moved is
// counted and its ratios divided. All in registers: a call would spill the
// loop's.
template <typename Tally, typename Sample, bool = talliesOutput<Tally>> struct QuietTally {
    explicit QuietTally(Tally*) {}
    void add(__m128d, __m128d) {}
    void flushInto(Tally*) const {}
};

template <typename Tally, typename Sample> struct QuietTally<Tally, Sample, true> {
    __m128d peak = _mm_setzero_pd();
    OutputTally* tally;

    explicit QuietTally(OutputTally* t) : tally(t) {}

    // x the inputs one frame before, r the outputs as computed.
    void add(__m128d x, __m128d r)
    {
        // max returns its second operand on NaN: a NaN output is no peak.
        peak = _mm_max_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), r), peak);
        if (__builtin_expect(_mm_movemask_pd(_mm_cmpneq_pd(x, r)) != 0, 0)) {
            tallyChange(*tally, _mm_cvtsd_f64(x), asWritten<Sample>(_mm_cvtsd_f64(r)));
            tallyChange(*tally, _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)),
                        asWritten<Sample>(_mm_cvtsd_f64(_mm_unpackhi_pd(r, r))));
        }
    }

    void flushInto(OutputTally*) const
    {
        const double p = asWritten<Sample>(_mm_cvtsd_f64(_mm_max_sd(peak, _mm_unpackhi_pd(peak, peak))));
        tally->peak = p > tally->peak ? p : tally->peak;
    }
};

// The output step: the emitted sample limited by the jump to the new one.
inline __m128d limited(__m128d emitted, __m128d x)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d distance = _mm_andnot_pd(signBit, _mm_sub_pd(emitted, x));
    // max returns its second operand on NaN: m = s > 0 ? s : 0, in one step.
    const __m128d step = _mm_max_pd(distance, _mm_setzero_pd());
    const __m128d limit = _mm_div_pd(_mm_set1_pd(outputCeiling),
                                     _mm_add_pd(_mm_mul_pd(step, _mm_set1_pd(stepFactor)), _mm_set1_pd(1.0)));
    // min and max return their second operand on NaN and on equal
    // values: exactly r = L < e ? L : e, then -L > r ? -L : r.
    const __m128d r = _mm_min_pd(limit, emitted);
    return _mm_max_pd(_mm_xor_pd(limit, signBit), r);
}

// Quiet frames (nothing pending, nothing beyond the threshold) from frame i
// on, two at a time with one register per channel: each output depends on
// the inputs alone. All four samples of a pair are read before any is
// written, which equals one frame at a time for buffers that are disjoint or
// exactly equal (the only layouts that reach here). Returns the first frame
// it did not take. Kept out of line so the clipping loop keeps its registers.
// Each frame emits the input before it, so a tally compares each output
// with what it emits.
template <typename Sample, typename Tally = NoTally>
BRINKWALL_NOINLINE std::int32_t quietPairs(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                           Sample* outRight, std::int32_t i, std::int32_t frames,
                                           __m128d& held, [[maybe_unused]] Tally* tally = nullptr)
{
    __m128d last = held;
    QuietTally<Tally, Sample> tallied(tally);
    while (i + 1 < frames) {
        __m128d pairLeft, pairRight;
        if (!loadQuietPair(inLeft + i, inRight + i, pairLeft, pairRight)) {
            break;
        }
        const __m128d emittedLeft = _mm_unpacklo_pd(last, pairLeft);
        const __m128d emittedRight = _mm_shuffle_pd(last, pairRight, 1);
        const __m128d rLeft = limited(emittedLeft, pairLeft);
        const __m128d rRight = limited(emittedRight, pairRight);
        last = _mm_unpackhi_pd(pairLeft, pairRight);
        storePair(outLeft + i, rLeft);
        storePair(outRight + i, rRight);
        tallied.add(emittedLeft, rLeft);
        tallied.add(emittedRight, rRight);
        i += 2;
    }
    tallied.flushInto(tally);
    held = last;
    return i;
}

// Both jitter states after n more frames: stepped for a few, jumped for many.
inline __m128i skipJitter(__m128i states, std::int32_t n)
{
    if (n < 8) {
        for (std::int32_t k = 0; k < n; ++k) {
            states = advance(states);
        }
        return states;
    }
    const auto steps = static_cast<std::uint32_t>(n);
    const std::uint32_t l = jitterStateAfter(static_cast<std::uint32_t>(_mm_cvtsi128_si32(states)), steps);
    const std::uint32_t r =
        jitterStateAfter(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(states, 4))), steps);
    return _mm_set_epi32(0, 0, static_cast<int>(r), static_cast<int>(l));
}

// With handOff, returns at the first frame that has clipping work to do
// (the wide path takes those), having done the quiet ones before it;
// otherwise does every frame. Returns the frames done. The quiet run of a
// wide path, where given, takes quiet stretches a wider register at a time
// first (fixed at compile time: a call through a pointer costs a small
// block more than the call itself). A tally takes every output written,
// against the inputs one frame before (tally->before for the first), and
// ends holding the last frame's inputs there.
template <Divide divide, bool handOff, typename QuietRuns = void, typename Sample, typename Tally = NoTally>
BRINKWALL_AUDIO_PATH std::int32_t processStereo(StereoState& stereo, const Sample* inLeft,
                                                const Sample* inRight, Sample* outLeft, Sample* outRight,
                                                std::int32_t frames, std::int32_t rateMultiple,
                                                [[maybe_unused]] Tally* tally = nullptr)
{
    const __m128d threshold = _mm_set1_pd(clipThreshold);
    const __m128d minusThreshold = _mm_set1_pd(-clipThreshold);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d depth = _mm_set1_pd(jitterDepth);
    const __m128d ceiling = _mm_set1_pd(outputCeiling);
    const __m128d minusCeiling = _mm_set1_pd(-outputCeiling);
    const __m128d zero = _mm_setzero_pd();
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d quotientHigh = _mm_set1_pd(0x1p-32);
    const __m128d quotientLow = _mm_set1_pd(0x1.00000001p-64);
    const __m128d divisor = _mm_set1_pd(static_cast<double>(rateMultiple));
    const __m128d reciprocal = _mm_set1_pd(1.0 / static_cast<double>(rateMultiple));
    const __m128d allSet = _mm_castsi128_pd(_mm_set1_epi32(-1));

    ChannelClipper& left = stereo.leftClipper;
    ChannelClipper& right = stereo.rightClipper;
    __m128d held = _mm_set_pd(right.heldSample, left.heldSample);
    __m128d high = _mm_set_pd(right.clippedHigh ? -1.0 : 0.0, left.clippedHigh ? -1.0 : 0.0);
    __m128d low = _mm_set_pd(right.clippedLow ? -1.0 : 0.0, left.clippedLow ? -1.0 : 0.0);
    high = _mm_cmplt_pd(high, zero); // as all-ones lane masks
    low = _mm_cmplt_pd(low, zero);
    __m128i states = _mm_set_epi32(0, 0, static_cast<int>(stereo.rightJitter.state),
                                   static_cast<int>(stereo.leftJitter.state));
    QuietTally<Tally, Sample> tallied(tally);
    [[maybe_unused]] __m128d before = _mm_setzero_pd();
    if constexpr (talliesOutput<Tally>) {
        before = _mm_loadu_pd(tally->before);
    }

    // The held value after a clip: rateMultiple + 1 copies of v summed one
    // addition at a time, divided by rateMultiple.
    const auto scaledHeld = [&](__m128d v) {
        __m128d sum = _mm_add_pd(v, v);
        if constexpr (divide != Divide::byOne) {
            for (std::int32_t k = 1; k < rateMultiple; ++k) {
                sum = _mm_add_pd(sum, v);
            }
            sum = divide == Divide::byPowerOfTwo ? _mm_mul_pd(sum, reciprocal) : _mm_div_pd(sum, divisor);
        }
        return sum;
    };

    std::int32_t i = 0;
    while (i < frames) {
        __m128d x = _mm_set_pd(static_cast<double>(inRight[i]), static_cast<double>(inLeft[i]));
        const __m128d pending = _mm_or_pd(high, low);
        const __m128d beyond = _mm_cmpgt_pd(_mm_andnot_pd(signBit, x), threshold); // false for NaN

        const int work = _mm_movemask_pd(_mm_or_pd(pending, beyond));
        if constexpr (handOff) {
            if (work != 0) {
                break;
            }
        }
        if (work == 0) {
            // Nothing to rewrite and nothing to clip: the held sample leaves
            // and the new one is held.
            const __m128d r = limited(held, x);
            store(outLeft, outRight, i, r);
            tallied.add(before, r);
            before = x;
            held = x;
            ++i;
            // Then more quiet frames in pairs; no jitter value is needed
            // for them, so the state moves once for the whole stretch.
            const std::int32_t start = i;
            if (i + 1 >= frames) {
                states = advance(states);
                continue;
            }
            // Through a copy, so that held itself stays in a register.
            __m128d quietHeld = held;
            if constexpr (!std::is_void_v<QuietRuns>) {
                if (i + 8 <= frames) {
                    alignas(16) double both[2];
                    _mm_store_pd(both, quietHeld);
                    if constexpr (talliesOutput<Tally>) {
                        i = QuietRuns::run(inLeft, inRight, outLeft, outRight, i, frames, both, *tally);
                    } else {
                        i = QuietRuns::run(inLeft, inRight, outLeft, outRight, i, frames, both);
                    }
                    quietHeld = _mm_load_pd(both);
                }
            }
            i = quietPairs(inLeft, inRight, outLeft, outRight, i, frames, quietHeld, tally);
            held = quietHeld;
            // A quiet frame holds its input.
            before = held;
            states = skipJitter(states, 1 + i - start);
            continue;
        }

        __m128d emitted;
        [[maybe_unused]] const __m128d input = x;
        const __m128d jitter = fromJitter(states);
        const __m128d quotient =
            _mm_add_pd(_mm_mul_pd(jitter, quotientHigh), _mm_mul_pd(jitter, quotientLow));
        const __m128d g = _mm_sub_pd(one, _mm_mul_pd(quotient, depth));
        const __m128d h = _mm_sub_pd(one, g);
        const __m128d c = _mm_mul_pd(g, threshold);
        const __m128d aboveHigh = _mm_cmpgt_pd(x, threshold);
        const __m128d belowLow = _mm_cmplt_pd(x, minusThreshold);

        // A clip run that goes on (clipped high before and above now, or
        // low and below) or a lane at rest: every value the frame can
        // produce is known before the held sample is, so the held sample
        // only chooses between them and the frame-to-frame chain stays short.
        const __m128d quietLane =
            _mm_andnot_pd(pending, _mm_andnot_pd(_mm_or_pd(aboveHigh, belowLow), allSet));
        const __m128d highRun = _mm_andnot_pd(low, _mm_and_pd(high, aboveHigh));
        const __m128d lowRun = _mm_andnot_pd(high, _mm_and_pd(low, belowLow));
        if (_mm_movemask_pd(_mm_or_pd(quietLane, _mm_or_pd(highRun, lowRun))) == 3) {
            // A low run is the mirror of a high run: negation is exact and
            // rounding to nearest is symmetric, so h*x - c == -(h*(-x) + c)
            // bit for bit (no value here can be zero). Flip low lanes, work
            // as if clipped high, flip back.
            const __m128d flip = _mm_and_pd(low, signBit);
            const __m128d xm = _mm_xor_pd(x, flip);
            const __m128d heldm = _mm_xor_pd(held, flip);
            const __m128d rewritten = _mm_add_pd(_mm_mul_pd(h, xm), c);
            const __m128d clippedRewritten = _mm_add_pd(_mm_mul_pd(h, rewritten), c);
            const __m128d clippedReset = _mm_add_pd(_mm_mul_pd(h, ceiling), c);
            // After a high clip the held value is rewritten while it is above the input.
            const __m128d rewrite = _mm_cmpgt_pd(heldm, xm);
            const __m128d clipped = select(rewrite, clippedRewritten, clippedReset);
            const __m128d scaled = select(rewrite, scaledHeld(clippedRewritten), scaledHeld(clippedReset));
            emitted = select(quietLane, held, _mm_xor_pd(select(rewrite, rewritten, ceiling), flip));
            x = select(quietLane, x, _mm_xor_pd(clipped, flip));
            held = select(quietLane, x, _mm_xor_pd(scaled, flip));
        } else {
            held =
                select(high, select(_mm_cmpgt_pd(held, x), _mm_add_pd(_mm_mul_pd(h, x), c), ceiling), held);
            high = aboveHigh;
            x = select(high, _mm_add_pd(_mm_mul_pd(h, held), c), x);

            held = select(low, select(_mm_cmpgt_pd(x, held), _mm_sub_pd(_mm_mul_pd(h, x), c), minusCeiling),
                          held);
            low = _mm_cmplt_pd(x, minusThreshold);
            x = select(low, _mm_sub_pd(_mm_mul_pd(h, held), c), x);

            emitted = held;
            held = select(_mm_or_pd(high, low), opaque(scaledHeld(x)), x);
        }

        const __m128d r = limited(emitted, x);
        states = advance(states);
        store(outLeft, outRight, i, r);
        tallied.add(before, r);
        before = input;
        ++i;
    }
    if constexpr (talliesOutput<Tally>) {
        tallied.flushInto(tally);
        _mm_storeu_pd(tally->before, before);
    }

    left.heldSample = lane0(held);
    right.heldSample = lane1(held);
    const int highBits = _mm_movemask_pd(high);
    const int lowBits = _mm_movemask_pd(low);
    left.clippedHigh = (highBits & 1) != 0;
    right.clippedHigh = (highBits & 2) != 0;
    left.clippedLow = (lowBits & 1) != 0;
    right.clippedLow = (lowBits & 2) != 0;
    stereo.leftJitter.state = static_cast<std::uint32_t>(_mm_cvtsi128_si32(states));
    stereo.rightJitter.state = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(states, 4)));
    return i;
}

} // namespace fast
#endif

} // namespace brinkwall
