#include "tools/render/loudness.h"

#include "tools/render/render_error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace brinkwall::render {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int lowestRate = 16;
constexpr int highestRate = 2822400;

// The mean square of a 400 ms block at -70 LUFS, the absolute gate.
const double absoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
// 10 LU below the blocks' mean, as a factor of energy.
const double relativeGate = std::pow(10.0, -10.0 / 10.0);

double loudnessOfEnergy(double energy)
{
    return 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

// The filters leave subnormal results at zero, as libebur128 does (flush to
// zero on SSE2 for its filter, restored after; elsewhere it zeroes the
// state by hand, at the end of every run of the filter).
class FlushToZero {
  public:
#if defined(__SSE2__)
    FlushToZero() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | 0x8000u);
    }
    ~FlushToZero()
    {
        _mm_setcsr(saved);
    }
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;
    static constexpr bool byHand = false;

  private:
    unsigned saved;
#else
    FlushToZero() {}
    ~FlushToZero() {}
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;
    static constexpr bool byHand = true;
#endif
};

void checkRate(int sampleRate, const std::string& what)
{
    if (sampleRate < lowestRate || sampleRate > highestRate) {
        throw RenderError("the loudness meter cannot measure " + what + " at " + std::to_string(sampleRate) +
                          " Hz");
    }
}

} // namespace

double loudnessRange(const std::vector<double>& shortTerm)
{
    constexpr double absoluteGateLufs = -70.0; // LUFS
    constexpr double relativeGateLu = -20.0;   // LU below the gated blocks' power mean
    std::vector<double> gated;
    double power = 0.0;
    for (double block : shortTerm) {
        if (block >= absoluteGateLufs) { // -infinity (silence) and NaN never pass
            gated.push_back(block);
            power += std::pow(10.0, block / 10.0);
        }
    }
    if (gated.empty()) {
        return -std::numeric_limits<double>::infinity();
    }
    const double threshold = 10.0 * std::log10(power / static_cast<double>(gated.size())) + relativeGateLu;
    std::vector<double> kept;
    for (double block : gated) {
        if (block >= threshold) {
            kept.push_back(block);
        }
    }
    std::sort(kept.begin(), kept.end());
    // The nearest rank of each percentile.
    const auto percentile = [&](double p) {
        const double last = static_cast<double>(kept.size() - 1);
        return kept[static_cast<std::size_t>(std::floor(last * p + 0.5))];
    };
    return percentile(0.95) - percentile(0.10);
}

LoudnessMeter::LoudnessMeter(int channelCount, int sampleRate)
    : channels(static_cast<std::size_t>(channelCount > 0 ? channelCount : 0)),
      blockStep((sampleRate + 5) / 10), pollEvery(sampleRate / 10 > 0 ? sampleRate / 10 : 1)
{
    if (channelCount < 1 || channelCount > 2) {
        throw RenderError("the loudness meter cannot measure " + std::to_string(channelCount) +
                          " channels at " + std::to_string(sampleRate) + " Hz");
    }
    checkRate(sampleRate, std::to_string(channelCount) + " channels");
    // libebur128's history of 3 s, made whole 100 ms steps.
    ringFrames = static_cast<std::int64_t>(sampleRate) * 3;
    if (ringFrames % blockStep != 0) {
        ringFrames += blockStep - ringFrames % blockStep;
    }
    nextBlock = 4 * blockStep;
    nextPoll = 30 * pollEvery;
    // Two windows and a little: sums wait up to a window before they run.
    historyFrames = 2 * ringFrames + 2 * blockStep;
    for (std::size_t c = 0; c < channels; ++c) {
        history[c].assign(static_cast<std::size_t>(historyFrames), 0.0);
    }
    oldestNeeded = std::numeric_limits<std::int64_t>::max();

    // The K-weighting: a high shelf and a high pass, each a bilinear
    // transform of its analogue prototype, multiplied into one fourth-order
    // filter (the arithmetic in libebur128's order, for its bits).
    const double rate = static_cast<double>(sampleRate);
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan(pi * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                          (vh - vb * k / q + k * k) / a0};
    const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(pi * f0 / rate);
    const double rb[3] = {1.0, -2.0, 1.0};
    const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                          (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[0] = pa[0] * ra[0];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];
}

void LoudnessMeter::add(const float* interleaved, std::size_t frames)
{
    std::vector<double> wide(interleaved, interleaved + frames * channels);
    add(wide.data(), frames);
}

// Fed in pieces that end on each of the renderer's 100 ms marks, where the
// short-term loudness is read, as a meter's display would, from 3 s on.
void LoudnessMeter::add(const double* interleaved, std::size_t frames)
{
    while (frames > 0) {
        const auto toPoll = static_cast<std::size_t>(pollEvery - fed % pollEvery);
        const std::size_t n = frames < toPoll ? frames : toPoll;
        piece(interleaved, n);
        interleaved += n * channels;
        frames -= n;
        if (fed % pollEvery == 0 && fed >= nextPoll) {
            poll();
        }
    }
}

// One NaN or infinity would turn the filter's state to NaN and every later
// block would be lost, leaving the loudness of a part of the file; so a
// piece that holds any is measured with those samples as silence.
void LoudnessMeter::piece(const double* interleaved, std::size_t frames)
{
    const std::size_t count = frames * channels;
    std::size_t bad = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // A value is finite when its magnitude is at most the largest double
    // (NaN compares false).
    const __m128d sign = _mm_set1_pd(-0.0), ceiling = _mm_set1_pd(std::numeric_limits<double>::max());
    __m128d any = _mm_setzero_pd();
    for (; i + 2 <= count; i += 2) {
        any = _mm_or_pd(any, _mm_cmpnle_pd(_mm_andnot_pd(sign, _mm_loadu_pd(interleaved + i)), ceiling));
    }
    if (_mm_movemask_pd(any) != 0) {
        i = 0; // some: counted one by one
    }
#endif
    for (; i < count; ++i) {
        bad += std::isfinite(interleaved[i]) ? 0u : 1u;
    }
    if (bad > 0) {
        finite.assign(interleaved, interleaved + count);
        for (double& v : finite) {
            v = std::isfinite(v) ? v : 0.0;
        }
        interleaved = finite.data();
        nonFinite += static_cast<std::int64_t>(bad);
    }
    // The filter runs in stretches that end at every 400 ms block's end.
    while (frames > 0) {
        const auto toBlock = static_cast<std::size_t>(nextBlock - fed);
        const std::size_t n = frames < toBlock ? frames : toBlock;
        filter(interleaved, n);
        interleaved += n * channels;
        frames -= n;
        if (fed == nextBlock) {
            boundary();
            nextBlock += blockStep;
        }
    }
}

#if defined(__SSE2__)
// Both channels side by side, each lane the same operations as one by one;
// the squares and their running sum in the same loop, under the filter's
// flushing. That gives the same bits as squaring outside it only where no
// square is below the smallest normal double: false (and the caller runs
// the filter again the long way) where a filtered sample is so small.
bool LoudnessMeter::filterAndSquare(const double* x, std::size_t frames, std::size_t first)
{
    const FlushToZero flushing;
    __m128d v1 = _mm_set_pd(state[1][1], state[0][1]), v2 = _mm_set_pd(state[1][2], state[0][2]),
            v3 = _mm_set_pd(state[1][3], state[0][3]), v4 = _mm_set_pd(state[1][4], state[0][4]);
    const __m128d a1 = _mm_set1_pd(a[1]), a2 = _mm_set1_pd(a[2]), a3 = _mm_set1_pd(a[3]),
                  a4 = _mm_set1_pd(a[4]);
    const __m128d b0 = _mm_set1_pd(b[0]), b1 = _mm_set1_pd(b[1]), b2 = _mm_set1_pd(b[2]),
                  b3 = _mm_set1_pd(b[3]), b4 = _mm_set1_pd(b[4]);
    const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), smallest = _mm_set1_pd(0x1p-511);
    __m128d sum = _mm_set_pd(prefix[1], prefix[0]);
    __m128d tiny = zero;
    for (std::size_t i = 0, at = first; i < frames;) {
        const std::size_t run = std::min(frames - i, static_cast<std::size_t>(historyFrames) - at);
        double* left = history[0].data() + at;
        double* right = history[1].data() + at;
        const double* in = x + 2 * i;
        for (std::size_t j = 0; j < run; ++j) {
            __m128d v0 = _mm_sub_pd(_mm_loadu_pd(in + 2 * j), _mm_mul_pd(a1, v1));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a2, v2));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a3, v3));
            v0 = _mm_sub_pd(v0, _mm_mul_pd(a4, v4));
            __m128d y = _mm_add_pd(_mm_mul_pd(b0, v0), _mm_mul_pd(b1, v1));
            y = _mm_add_pd(y, _mm_mul_pd(b2, v2));
            y = _mm_add_pd(y, _mm_mul_pd(b3, v3));
            y = _mm_add_pd(y, _mm_mul_pd(b4, v4));
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
            tiny = _mm_or_pd(
                tiny, _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, y), smallest), _mm_cmpneq_pd(y, zero)));
            const __m128d q = _mm_mul_pd(y, y);
            sum = _mm_add_pd(sum, q);
            _mm_storel_pd(left + j, q);
            _mm_storeh_pd(right + j, q);
        }
        i += run;
        at = (at + run) % static_cast<std::size_t>(historyFrames);
    }
    if (_mm_movemask_pd(tiny) != 0) {
        return false;
    }
    double lanes[2];
    _mm_storeu_pd(lanes, v1);
    state[0][1] = lanes[0], state[1][1] = lanes[1];
    _mm_storeu_pd(lanes, v2);
    state[0][2] = lanes[0], state[1][2] = lanes[1];
    _mm_storeu_pd(lanes, v3);
    state[0][3] = lanes[0], state[1][3] = lanes[1];
    _mm_storeu_pd(lanes, v4);
    state[0][4] = lanes[0], state[1][4] = lanes[1];
    _mm_storeu_pd(prefix, sum);
    return true;
}
#endif

void LoudnessMeter::filter(const double* x, std::size_t frames)
{
    if (frames == 0) {
        return;
    }
    // Room for these frames without losing any a waiting sum needs.
    if (fed + static_cast<std::int64_t>(frames) - historyFrames > oldestNeeded) {
        runSums();
    }
    if (fed % ringFrames == 0) {
        prefix[0] = prefix[1] = 0.0; // the ring begins again
    }
    std::size_t paired = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        // A frame a register: each lane is its channel's peak (no NaN here).
        const __m128d sign = _mm_set1_pd(-0.0);
        __m128d top = _mm_set_pd(peak[1], peak[0]), other = top;
        for (; paired + 2 <= frames; paired += 2) {
            top = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + 2 * paired)), top);
            other = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + 2 * paired + 2)), other);
        }
        _mm_storeu_pd(peak, _mm_max_pd(top, other));
    }
#endif
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = paired; i < frames; ++i) {
            const double m = std::fabs(x[i * channels + c]);
            peak[c] = m > peak[c] ? m : peak[c];
        }
    }
    const std::size_t first = static_cast<std::size_t>(fed % historyFrames);
#if defined(__SSE2__)
    if (channels == 2) {
        double savedState[2][5];
        std::copy(&state[0][0], &state[0][0] + 10, &savedState[0][0]);
        const double savedPrefix[2] = {prefix[0], prefix[1]};
        if (filterAndSquare(x, frames, first)) {
            fed += static_cast<std::int64_t>(frames);
            return;
        }
        std::copy(&savedState[0][0], &savedState[0][0] + 10, &state[0][0]);
        prefix[0] = savedPrefix[0];
        prefix[1] = savedPrefix[1];
    }
#endif
    {
        const FlushToZero flushing;
        std::size_t at = first;
        std::size_t i = 0;
        while (i < frames) {
            const std::size_t run = std::min(frames - i, static_cast<std::size_t>(historyFrames) - at);
#if defined(__SSE2__)
            if (channels == 2) {
                // Both channels side by side, each lane the same operations.
                __m128d v1 = _mm_set_pd(state[1][1], state[0][1]), v2 = _mm_set_pd(state[1][2], state[0][2]),
                        v3 = _mm_set_pd(state[1][3], state[0][3]), v4 = _mm_set_pd(state[1][4], state[0][4]);
                const __m128d a1 = _mm_set1_pd(a[1]), a2 = _mm_set1_pd(a[2]), a3 = _mm_set1_pd(a[3]),
                              a4 = _mm_set1_pd(a[4]);
                const __m128d b0 = _mm_set1_pd(b[0]), b1 = _mm_set1_pd(b[1]), b2 = _mm_set1_pd(b[2]),
                              b3 = _mm_set1_pd(b[3]), b4 = _mm_set1_pd(b[4]);
                double* left = history[0].data() + at;
                double* right = history[1].data() + at;
                const double* in = x + 2 * i;
                for (std::size_t j = 0; j < run; ++j) {
                    __m128d v0 = _mm_sub_pd(_mm_loadu_pd(in + 2 * j), _mm_mul_pd(a1, v1));
                    v0 = _mm_sub_pd(v0, _mm_mul_pd(a2, v2));
                    v0 = _mm_sub_pd(v0, _mm_mul_pd(a3, v3));
                    v0 = _mm_sub_pd(v0, _mm_mul_pd(a4, v4));
                    __m128d y = _mm_add_pd(_mm_mul_pd(b0, v0), _mm_mul_pd(b1, v1));
                    y = _mm_add_pd(y, _mm_mul_pd(b2, v2));
                    y = _mm_add_pd(y, _mm_mul_pd(b3, v3));
                    y = _mm_add_pd(y, _mm_mul_pd(b4, v4));
                    v4 = v3;
                    v3 = v2;
                    v2 = v1;
                    v1 = v0;
                    _mm_storel_pd(left + j, y);
                    _mm_storeh_pd(right + j, y);
                }
                double lanes[2];
                _mm_storeu_pd(lanes, v1);
                state[0][1] = lanes[0], state[1][1] = lanes[1];
                _mm_storeu_pd(lanes, v2);
                state[0][2] = lanes[0], state[1][2] = lanes[1];
                _mm_storeu_pd(lanes, v3);
                state[0][3] = lanes[0], state[1][3] = lanes[1];
                _mm_storeu_pd(lanes, v4);
                state[0][4] = lanes[0], state[1][4] = lanes[1];
                i += run;
                at = (at + run) % static_cast<std::size_t>(historyFrames);
                continue;
            }
#endif
            for (std::size_t c = 0; c < channels; ++c) {
                double* v = state[c];
                double* into = history[c].data() + at;
                for (std::size_t j = 0; j < run; ++j) {
                    v[0] = x[(i + j) * channels + c] - a[1] * v[1] - a[2] * v[2] - a[3] * v[3] - a[4] * v[4];
                    into[j] = b[0] * v[0] + b[1] * v[1] + b[2] * v[2] + b[3] * v[3] + b[4] * v[4];
                    v[4] = v[3];
                    v[3] = v[2];
                    v[2] = v[1];
                    v[1] = v[0];
                }
            }
            i += run;
            at = (at + run) % static_cast<std::size_t>(historyFrames);
        }
        if (FlushToZero::byHand) {
            for (std::size_t c = 0; c < channels; ++c) {
                for (int k = 1; k <= 4; ++k) {
                    state[c][k] = std::fabs(state[c][k]) < DBL_MIN ? 0.0 : state[c][k];
                }
            }
        }
    }
    // The squares as the sums take them, outside the filter's flushing.
    for (std::size_t c = 0; c < channels; ++c) {
        double sum = prefix[c];
        for (std::size_t done = 0, at = first; done < frames;) {
            const std::size_t run = std::min(frames - done, static_cast<std::size_t>(historyFrames) - at);
            double* q = history[c].data() + at;
            for (std::size_t j = 0; j < run; ++j) {
                q[j] = q[j] * q[j];
                sum += q[j];
            }
            done += run;
            at = (at + run) % static_cast<std::size_t>(historyFrames);
        }
        prefix[c] = sum;
    }
    fed += static_cast<std::int64_t>(frames);
}

// libebur128 sums a window in the order its ring holds it: when the window
// reaches back past the ring's start, the frames since the start come
// first (`prefix`), then the older ones.
void LoudnessMeter::addSum(std::int64_t end, std::int64_t window, bool shortTerm, std::size_t slot,
                           const double* start)
{
    const std::int64_t since = end % ringFrames; // frames since the ring began
    Sum sum{{0.0, 0.0}, end - window, end, slot, shortTerm};
    if (since != 0 && since < window) {
        sum.start[0] = start[0];
        sum.start[1] = start[1];
        sum.to = end - since;
    }
    sum.from = std::max<std::int64_t>(sum.from, 0); // before the first frame: silence, adding nothing
    oldestNeeded = std::min(oldestNeeded, sum.from);
    waiting.push_back(sum);
}

void LoudnessMeter::boundary()
{
    blockEnergies.push_back(0.0);
    addSum(fed, 4 * blockStep, false, blockEnergies.size() - 1, prefix);
}

void LoudnessMeter::poll()
{
    nextPoll = fed + pollEvery;
    // At rates under about 145 Hz whose tenth rounds up, libebur128's 3 s
    // history is shorter than its 30 steps and it gives no short-term
    // loudness: none here either.
    if (30 * blockStep > ringFrames) {
        shortTerms.push_back(-std::numeric_limits<double>::infinity());
        return;
    }
    shortTerms.push_back(0.0);
    addSum(fed, 30 * blockStep, true, shortTerms.size() - 1, prefix);
}

namespace {

// Adds x[0], x[1], ... x[n-1] in turn to each of the `Vectors` registers'
// worth of sums in `lanes`: every lane its own chain of additions in frame
// order, the frames read once for all of them.
#if defined(__SSE2__)
constexpr std::size_t narrowLanes = 2;
template <std::size_t Vectors> void addToLanes(const double* x, std::size_t n, double* lanes)
{
    __m128d acc[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        acc[v] = _mm_loadu_pd(lanes + 2 * v);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const __m128d y = _mm_set1_pd(x[j]);
        for (std::size_t v = 0; v < Vectors; ++v) {
            acc[v] = _mm_add_pd(acc[v], y);
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        _mm_storeu_pd(lanes + 2 * v, acc[v]);
    }
}
#else
constexpr std::size_t narrowLanes = 2;
template <std::size_t Vectors> void addToLanes(const double* x, std::size_t n, double* lanes)
{
    double acc[Vectors * 2];
    for (std::size_t l = 0; l < Vectors * 2; ++l) {
        acc[l] = lanes[l];
    }
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t l = 0; l < Vectors * 2; ++l) {
            acc[l] += x[j];
        }
    }
    for (std::size_t l = 0; l < Vectors * 2; ++l) {
        lanes[l] = acc[l];
    }
}
#endif

// The same for two channels' sums at once, each channel's frames to its
// own `Vectors` registers (`lanes` holds the first channel's, then the
// second's).
#if defined(__SSE2__)
template <std::size_t Vectors>
void addToLanePairs(const double* x, const double* y, std::size_t n, double* lanes)
{
    __m128d acc[2 * Vectors];
    for (std::size_t v = 0; v < 2 * Vectors; ++v) {
        acc[v] = _mm_loadu_pd(lanes + 2 * v);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const __m128d p = _mm_set1_pd(x[j]), q = _mm_set1_pd(y[j]);
        for (std::size_t v = 0; v < Vectors; ++v) {
            acc[v] = _mm_add_pd(acc[v], p);
            acc[Vectors + v] = _mm_add_pd(acc[Vectors + v], q);
        }
    }
    for (std::size_t v = 0; v < 2 * Vectors; ++v) {
        _mm_storeu_pd(lanes + 2 * v, acc[v]);
    }
}
#else
template <std::size_t Vectors>
void addToLanePairs(const double* x, const double* y, std::size_t n, double* lanes)
{
    addToLanes<Vectors>(x, n, lanes);
    addToLanes<Vectors>(y, n, lanes + 2 * Vectors);
}
#endif

// Registers of sums run together over one stretch of frames: enough for
// the additions to keep the adders busy, few enough to stay in registers;
// for two channels at once, as many for each as leave room.
constexpr std::size_t mostVectors = 12;
constexpr std::size_t mostPairedVectors = 6;
using LaneRun = void (*)(const double*, std::size_t, double*);
using LanePairRun = void (*)(const double*, const double*, std::size_t, double*);

template <template <std::size_t> class Kernel, std::size_t... V>
constexpr std::array<LaneRun, sizeof...(V)> laneRuns(std::index_sequence<V...>)
{
    return {Kernel<V + 1>::run...};
}
template <template <std::size_t> class Kernel, std::size_t... V>
constexpr std::array<LanePairRun, sizeof...(V)> lanePairRuns(std::index_sequence<V...>)
{
    return {Kernel<V + 1>::pair...};
}
template <std::size_t Vectors> struct NarrowRun {
    static void run(const double* x, std::size_t n, double* lanes) { addToLanes<Vectors>(x, n, lanes); }
    static void pair(const double* x, const double* y, std::size_t n, double* lanes)
    {
        addToLanePairs<Vectors>(x, y, n, lanes);
    }
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
// Four lanes a register where the processor has AVX.
template <std::size_t Vectors>
__attribute__((target("avx"))) void addToWideLanes(const double* x, std::size_t n, double* lanes)
{
    __m256d acc[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        acc[v] = _mm256_loadu_pd(lanes + 4 * v);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const __m256d y = _mm256_broadcast_sd(x + j);
        for (std::size_t v = 0; v < Vectors; ++v) {
            acc[v] = _mm256_add_pd(acc[v], y);
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        _mm256_storeu_pd(lanes + 4 * v, acc[v]);
    }
}
template <std::size_t Vectors>
__attribute__((target("avx"))) void addToWideLanePairs(const double* x, const double* y, std::size_t n,
                                                       double* lanes)
{
    __m256d acc[2 * Vectors];
    for (std::size_t v = 0; v < 2 * Vectors; ++v) {
        acc[v] = _mm256_loadu_pd(lanes + 4 * v);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const __m256d p = _mm256_broadcast_sd(x + j), q = _mm256_broadcast_sd(y + j);
        for (std::size_t v = 0; v < Vectors; ++v) {
            acc[v] = _mm256_add_pd(acc[v], p);
            acc[Vectors + v] = _mm256_add_pd(acc[Vectors + v], q);
        }
    }
    for (std::size_t v = 0; v < 2 * Vectors; ++v) {
        _mm256_storeu_pd(lanes + 4 * v, acc[v]);
    }
}
template <std::size_t Vectors> struct WideRun {
    static void run(const double* x, std::size_t n, double* lanes) { addToWideLanes<Vectors>(x, n, lanes); }
    static void pair(const double* x, const double* y, std::size_t n, double* lanes)
    {
        addToWideLanePairs<Vectors>(x, y, n, lanes);
    }
};
const bool wideSums = __builtin_cpu_supports("avx");
#else
template <std::size_t Vectors> using WideRun = NarrowRun<Vectors>;
constexpr bool wideSums = false;
#endif

// The kernel for this processor: lanes per register, and one run for each
// number of registers.
struct SumKernel {
    std::size_t lanes;
    std::array<LaneRun, mostVectors> runs;
    std::array<LanePairRun, mostPairedVectors> pairs;
};
const SumKernel sumKernel =
    wideSums ? SumKernel{4, laneRuns<WideRun>(std::make_index_sequence<mostVectors>()),
                         lanePairRuns<WideRun>(std::make_index_sequence<mostPairedVectors>())}
             : SumKernel{narrowLanes, laneRuns<NarrowRun>(std::make_index_sequence<mostVectors>()),
                         lanePairRuns<NarrowRun>(std::make_index_sequence<mostPairedVectors>())};
} // namespace

// Runs every waiting sum, each its own chain of additions in its own order.
// The frames are taken in stretches between the points where a sum begins
// or ends (or the history wraps): every sum a stretch lies in adds its
// frames, side by side in the lanes of registers, so each frame is read
// once for all of them.
void LoudnessMeter::runSums()
{
    std::vector<double> totals(waiting.size() * 2, 0.0);
    std::vector<std::int64_t> cuts;
    for (const Sum& s : waiting) {
        if (s.from < s.to) {
            cuts.push_back(s.from);
            cuts.push_back(s.to);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    if (!cuts.empty()) {
        for (std::int64_t wrap = (cuts.front() / historyFrames + 1) * historyFrames; wrap < cuts.back();
             wrap += historyFrames) {
            cuts.push_back(wrap);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    std::vector<std::size_t> active;
    std::vector<double> lanes;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            totals[i * 2 + c] = waiting[i].start[c];
        }
    }
    const std::size_t width = sumKernel.lanes;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::int64_t from = cuts[k], to = cuts[k + 1];
        active.clear();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].from <= from && waiting[i].to >= to) {
                active.push_back(i);
            }
        }
        const auto at = static_cast<std::size_t>(from % historyFrames);
        const auto n = static_cast<std::size_t>(to - from);
        for (std::size_t group = 0; group < active.size(); group += mostVectors * width) {
            const std::size_t used = std::min(mostVectors * width, active.size() - group);
            const std::size_t vectors = (used + width - 1) / width;
            // Few sums: both channels' in one loop, so that there are
            // chains enough to keep the adders busy.
            const bool paired = channels == 2 && vectors <= mostPairedVectors;
            for (std::size_t c = 0; c < channels; c += paired ? 2 : 1) {
                const std::size_t sets = paired ? 2 : 1;
                lanes.assign(sets * vectors * width, 0.0);
                for (std::size_t set = 0; set < sets; ++set) {
                    for (std::size_t l = 0; l < used; ++l) {
                        lanes[set * vectors * width + l] = totals[active[group + l] * 2 + c + set];
                    }
                }
                if (paired) {
                    sumKernel.pairs[vectors - 1](history[0].data() + at, history[1].data() + at, n,
                                                 lanes.data());
                } else {
                    sumKernel.runs[vectors - 1](history[c].data() + at, n, lanes.data());
                }
                for (std::size_t set = 0; set < sets; ++set) {
                    for (std::size_t l = 0; l < used; ++l) {
                        totals[active[group + l] * 2 + c + set] = lanes[set * vectors * width + l];
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const Sum& s = waiting[i];
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += totals[i * 2 + c];
        }
        const double energy = sum / static_cast<double>(s.shortTerm ? 30 * blockStep : 4 * blockStep);
        if (s.shortTerm) {
            // Silence, and a window beyond what a double holds, has none.
            const double loudness = energy <= 0.0 ? -HUGE_VAL : loudnessOfEnergy(energy);
            shortTerms[s.slot] =
                std::isfinite(loudness) ? loudness : -std::numeric_limits<double>::infinity();
        } else {
            blockEnergies[s.slot] = energy;
        }
    }
    waiting.clear();
    oldestNeeded = std::numeric_limits<std::int64_t>::max();
}

LoudnessFigures LoudnessMeter::figures()
{
    runSums();
    LoudnessFigures f = silentFigures();
    // The gates: absolute, then 10 LU below the mean of what passed it.
    double mean = 0.0;
    std::size_t passed = 0;
    for (double e : blockEnergies) {
        if (e >= absoluteGate) {
            mean += e;
            ++passed;
        }
    }
    if (passed > 0) {
        mean /= static_cast<double>(passed);
        mean *= relativeGate;
        double gated = 0.0;
        std::size_t kept = 0;
        for (double e : blockEnergies) {
            if (e >= absoluteGate && e >= mean) {
                gated += e;
                ++kept;
            }
        }
        if (kept > 0) {
            gated /= static_cast<double>(kept);
            const double loudness = loudnessOfEnergy(gated);
            f.integrated = std::isfinite(loudness) ? loudness : f.integrated;
        }
    }
    for (double s : shortTerms) {
        f.shortTermMax = s > f.shortTermMax ? s : f.shortTermMax;
    }
    // A range needs a loudness to range over.
    f.range = std::isfinite(f.integrated) ? loudnessRange(shortTerms) : f.range;
    f.nonFinite = nonFinite;
    for (std::size_t c = 0; c < channels; ++c) {
        f.samplePeak = peak[c] > f.samplePeak ? peak[c] : f.samplePeak;
    }
    return f;
}

namespace {

using Phase = Bs1770PeakMeter::Phase;

// The largest magnitude of `n` values (none NaN): the same in any order.
double largestMagnitude(const double* x, std::size_t n)
{
    double largest = 0.0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d a = _mm_setzero_pd(), b = a;
    for (; i + 4 <= n; i += 4) {
        a = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i)), a);
        b = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i + 2)), b);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_max_pd(a, b));
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
    for (; i < n; ++i) {
        const double m = std::fabs(x[i]);
        largest = m > largest ? m : largest;
    }
    return largest;
}

// Below this a double rounds to a float that SSE2's flush to zero makes
// zero (it judges tininess after rounding).
constexpr double tinyForFloat = 0x1p-126 - 0x1p-151;

// A sample rounded to a float as libebur128 does it, with flush to zero
// set, on every processor: where the samples are subnormal floats and the
// peak between them is not, that peak is not read.
float flushedFloat(double x)
{
    return std::fabs(x) < tinyForFloat ? 0.0f : static_cast<float>(x);
}

// The highest magnitude of `frames` frames' interpolation (from `newest`,
// the first frame's sample, on) and `highest`: each value the sum of its
// products in order, from zero, rounded to a float.
double interpolateOneByOne(const double* newest, std::size_t frames, const std::vector<Phase>& phases,
                           double highest)
{
    for (std::size_t i = 0; i < frames; ++i) {
        for (const Phase& phase : phases) {
            double acc = 0.0;
            for (int t = 0; t < phase.taps; ++t) {
                acc += newest[static_cast<std::ptrdiff_t>(i) - phase.back[t]] * phase.coefficient[t];
            }
            const double value = std::fabs(static_cast<double>(static_cast<float>(acc)));
            highest = value > highest ? value : highest;
        }
    }
    return highest;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same four frames at a time, each lane one frame's sum in the same
// order: the same bits.
__attribute__((target("avx"))) double interpolateFourAtATime(const double* newest, std::size_t frames,
                                                             const std::vector<Phase>& phases, double highest)
{
    std::size_t i = 0;
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 top = _mm_setzero_ps();
    // Eight registers of frames at once, so that the chains of additions
    // overlap.
    constexpr std::size_t group = 8;
    for (; i + 4 * group <= frames; i += 4 * group) {
        for (const Phase& phase : phases) {
            __m256d acc[group];
            for (std::size_t g = 0; g < group; ++g) {
                acc[g] = _mm256_setzero_pd();
            }
            for (int t = 0; t < phase.taps; ++t) {
                const __m256d c = _mm256_set1_pd(phase.coefficient[t]);
                const double* z = newest + static_cast<std::ptrdiff_t>(i) - phase.back[t];
                for (std::size_t g = 0; g < group; ++g) {
                    acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(_mm256_loadu_pd(z + 4 * g), c));
                }
            }
            for (std::size_t g = 0; g < group; ++g) {
                top = _mm_max_ps(_mm_andnot_ps(sign, _mm256_cvtpd_ps(acc[g])), top);
            }
        }
    }
    for (; i + 4 <= frames; i += 4) {
        for (const Phase& phase : phases) {
            __m256d acc = _mm256_setzero_pd();
            for (int t = 0; t < phase.taps; ++t) {
                const __m256d z = _mm256_loadu_pd(newest + static_cast<std::ptrdiff_t>(i) - phase.back[t]);
                acc = _mm256_add_pd(acc, _mm256_mul_pd(z, _mm256_set1_pd(phase.coefficient[t])));
            }
            // maxps gives its second operand where either is NaN: a NaN
            // sum (from infinite floats) sets no peak, as one by one.
            top = _mm_max_ps(_mm_andnot_ps(sign, _mm256_cvtpd_ps(acc)), top);
        }
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    for (float lane : lanes) {
        highest = static_cast<double>(lane) > highest ? static_cast<double>(lane) : highest;
    }
    return interpolateOneByOne(newest + i, frames - i, phases, highest);
}

const bool fourAtATime = __builtin_cpu_supports("avx");

// The samples as the interpolator reads them (below), four at a time:
// gives the frames done, and the sample peak so far in `peak`.
__attribute__((target("avx"))) std::size_t keepAsFloatsWide(const double* samples, std::size_t frames,
                                                            double* into, double& peak)
{
    const __m256d sign = _mm256_set1_pd(-0.0), ceiling = _mm256_set1_pd(std::numeric_limits<double>::max()),
                  tiny = _mm256_set1_pd(tinyForFloat);
    __m256d peaks = _mm256_set1_pd(peak);
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m256d x = _mm256_loadu_pd(samples + i);
        const __m256d magnitude = _mm256_andnot_pd(sign, x);
        const __m256d finiteOnes = _mm256_and_pd(x, _mm256_cmp_pd(magnitude, ceiling, _CMP_LE_OQ));
        peaks = _mm256_max_pd(_mm256_andnot_pd(sign, finiteOnes), peaks);
        const __m256d kept = _mm256_and_pd(finiteOnes, _mm256_cmp_pd(magnitude, tiny, _CMP_GE_OQ));
        _mm256_storeu_pd(into + i, _mm256_cvtps_pd(_mm256_cvtpd_ps(kept)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, peaks);
    for (double lane : lanes) {
        peak = lane > peak ? lane : peak;
    }
    return i;
}
#endif

double interpolate(const double* newest, std::size_t frames, const std::vector<Phase>& phases, double highest)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (fourAtATime) {
        return interpolateFourAtATime(newest, frames, phases, highest);
    }
#endif
    return interpolateOneByOne(newest, frames, phases, highest);
}

} // namespace

Bs1770PeakMeter::Bs1770PeakMeter(int sampleRate)
    : factor(sampleRate < 96000    ? 4
             : sampleRate < 192000 ? 2
                                   : 1)
{
    checkRate(sampleRate, "a channel");
    if (factor == 1) {
        return; // the sample peak is the figure
    }
    constexpr int taps = 49;
    phases.resize(factor);
    for (int j = 0; j < taps; ++j) {
        const double m = static_cast<double>(j) - static_cast<double>(taps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs(m) > 0.000001) {
            c = std::sin(m * pi / static_cast<double>(factor)) / (m * pi / static_cast<double>(factor));
        }
        c *= 0.5 * (1 - std::cos(2 * pi * static_cast<double>(j) / static_cast<double>(taps - 1)));
        if (std::fabs(c) > 0.000001) {
            Phase& phase = phases[static_cast<std::size_t>(j) % factor];
            phase.coefficient[phase.taps] = c;
            phase.back[phase.taps] = j / static_cast<int>(factor);
            reach = std::max(reach, phase.back[phase.taps]);
            ++phase.taps;
        }
    }
    for (const Phase& phase : phases) {
        double sum = 0.0;
        for (int t = 0; t < phase.taps; ++t) {
            sum += std::fabs(phase.coefficient[t]);
        }
        bound = std::max(bound, sum);
    }
    recent.assign(static_cast<std::size_t>(reach), 0.0);
}

void Bs1770PeakMeter::add(const double* samples, std::size_t frames)
{
    const auto history = static_cast<std::size_t>(reach);
    recent.resize(history + frames);
    double* const into = recent.data() + history;
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (fourAtATime) {
        i = keepAsFloatsWide(samples, frames, into, samplePeak);
    }
#endif
#if defined(__SSE2__)
    // Two at a time: a value is finite when its magnitude is at most the
    // largest double (NaN compares false), else silence.
    const __m128d sign = _mm_set1_pd(-0.0), ceiling = _mm_set1_pd(std::numeric_limits<double>::max()),
                  tiny = _mm_set1_pd(tinyForFloat);
    __m128d peaks = _mm_set1_pd(samplePeak);
    for (; i + 2 <= frames; i += 2) {
        const __m128d x = _mm_loadu_pd(samples + i);
        const __m128d magnitude = _mm_andnot_pd(sign, x);
        const __m128d finiteOnes = _mm_and_pd(x, _mm_cmple_pd(magnitude, ceiling));
        peaks = _mm_max_pd(_mm_andnot_pd(sign, finiteOnes), peaks);
        const __m128d kept = _mm_and_pd(finiteOnes, _mm_cmpge_pd(magnitude, tiny));
        _mm_storeu_pd(into + i, _mm_cvtps_pd(_mm_cvtpd_ps(kept)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, peaks);
    samplePeak = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
    for (; i < frames; ++i) {
        const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
        const double m = std::fabs(x);
        samplePeak = m > samplePeak ? m : samplePeak;
        into[i] = static_cast<double>(flushedFloat(x));
    }
    if (phases.empty()) {
        return;
    }
    const FlushToZero flushing;
    // Each interpolated value is a sum of at most 24 products, rounded to a
    // float: at most (1 + 2^-20) times the sum of the coefficients'
    // magnitudes times the largest sample it reads. A stretch's values read
    // its own samples and at most `reach` (< stretch) before: the largest of
    // this stretch and the one before (or the history kept) bounds them.
    const double margin = 1.0 + std::ldexp(1.0, -20);
    constexpr std::size_t stretch = 32;
    double before = largestMagnitude(recent.data(), history);
    for (std::size_t from = 0; from < frames; from += stretch) {
        const std::size_t to = std::min(frames, from + stretch);
        const double largest = largestMagnitude(recent.data() + history + from, to - from);
        const double reads = largest > before ? largest : before;
        before = largest;
        if (!(bound * reads * margin > highest)) {
            continue; // nothing here can set a new peak
        }
        highest = interpolate(recent.data() + history + from, to - from, phases, highest);
    }
    std::copy(recent.end() - static_cast<std::ptrdiff_t>(history), recent.end(), recent.begin());
    recent.resize(history);
}

double Bs1770PeakMeter::peak() const
{
    return highest > samplePeak ? highest : samplePeak;
}

} // namespace brinkwall::render
