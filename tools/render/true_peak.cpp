#include "tools/render/true_peak.h"

#include "tools/render/render_error.h"

#include <soxr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <cmath>
#include <limits>
#include <string>

namespace brinkwall::render {

namespace {

constexpr std::size_t piece = 4096; // input frames per call into the resampler

// The resampler sees every sample scaled by this power of two (exact), so
// no filter gain can overflow even the largest double; its output is scaled
// back, at most to the largest double.
constexpr double headroom = 1.0 / 65536.0;

#if defined(__x86_64__) && defined(__GNUC__)
// The same sixteen at a time where the processor has AVX.
__attribute__((target("avx"))) double largestMagnitudeWide(const double* x, std::size_t n, double start)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d a = _mm256_set1_pd(start), b = a, c = a, d = a;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // maxpd gives its second operand when either is NaN: the running
        // maximum survives one.
        a = _mm256_max_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(x + i)), a);
        b = _mm256_max_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(x + i + 4)), b);
        c = _mm256_max_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(x + i + 8)), c);
        d = _mm256_max_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(x + i + 12)), d);
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_max_pd(_mm256_max_pd(a, b), _mm256_max_pd(c, d)));
    double highest = start;
    for (double lane : lanes) {
        highest = lane > highest ? lane : highest;
    }
    for (; i < n; ++i) {
        const double magnitude = std::fabs(x[i]);
        highest = magnitude > highest ? magnitude : highest;
    }
    return highest;
}

const bool wide = __builtin_cpu_supports("avx");
#endif

// The largest |x| of `n` finite values and `start`: the same whatever the
// order, so four lanes at a time (16 times the input is a lot to scan).
double largestMagnitude(const double* x, std::size_t n, double start)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) {
        return largestMagnitudeWide(x, n, start);
    }
#endif
    double highest = start;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d a = _mm_set1_pd(start), b = a;
    for (; i + 4 <= n; i += 4) {
        // maxpd gives its second operand when either is NaN: the running
        // maximum survives one.
        a = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i)), a);
        b = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i + 2)), b);
    }
    a = _mm_max_pd(a, b);
    double lanes[2];
    _mm_storeu_pd(lanes, a);
    highest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
    for (; i < n; ++i) {
        const double magnitude = std::fabs(x[i]);
        highest = magnitude > highest ? magnitude : highest;
    }
    return highest;
}

} // namespace

int truePeakFactor(int)
{
    // 16 points a sample wherever a peak can sit between them: at 4 times, a
    // lone peak of content near the Nyquist frequency can fall 0.7 dB
    // between two points.
    return 16;
}

void TruePeakMeter::Free::operator()(soxr* r) const
{
    soxr_delete(r);
}

TruePeakMeter::TruePeakMeter(int channelCount, int sampleRate)
    : channels(static_cast<std::size_t>(channelCount)),
      factor(static_cast<std::size_t>(truePeakFactor(sampleRate)))
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    // The ideal reconstruction's band edge, the Nyquist frequency, in the
    // middle of a 0.4 % transition (2 % read hard-clipped noise 0.1 dB low): a clipper's output has content
    // right up there, and a filter that rolls off early (or only at the edge) misreads its peaks by tenths of
    // a decibel.
    quality.passband_end = 0.998;
    quality.stopband_begin = 1.002;
    // One thread: the same figure however many cores, and the job decides
    // what runs beside what.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler.reset(soxr_create(sampleRate, static_cast<double>(sampleRate) * static_cast<double>(factor),
                                static_cast<unsigned>(channelCount), &error, &io, &quality, &runtime));
    if (!resampler || error) {
        throw RenderError("the true-peak meter cannot measure " + std::to_string(channelCount) +
                          " channels at " + std::to_string(sampleRate) + " Hz" +
                          (error ? std::string(": ") + error : ""));
    }
    finite.resize(piece * channels);
    // Room for every output of a piece and the resampler's slack.
    oversampled.resize((piece * factor + 1024) * channels);
}

TruePeakMeter::~TruePeakMeter() = default;

void TruePeakMeter::add(const double* interleaved, std::size_t frames)
{
    while (frames > 0) {
        const std::size_t n = frames < piece ? frames : piece;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two at a time: a value is finite when its magnitude is at most the
        // largest double (NaN compares false), else silence.
        const __m128d sign = _mm_set1_pd(-0.0), largest = _mm_set1_pd(std::numeric_limits<double>::max()),
                      scale = _mm_set1_pd(headroom);
        __m128d peaks = _mm_set1_pd(samplePeak);
        for (; i + 2 <= n * channels; i += 2) {
            const __m128d x = _mm_loadu_pd(interleaved + i);
            const __m128d magnitude = _mm_andnot_pd(sign, x);
            const __m128d finiteMask = _mm_cmple_pd(magnitude, largest);
            peaks = _mm_max_pd(_mm_and_pd(magnitude, finiteMask), peaks);
            _mm_storeu_pd(finite.data() + i, _mm_mul_pd(_mm_and_pd(x, finiteMask), scale));
        }
        double lanes[2];
        _mm_storeu_pd(lanes, peaks);
        samplePeak = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
        for (; i < n * channels; ++i) {
            const double x = std::isfinite(interleaved[i]) ? interleaved[i] : 0.0;
            const double magnitude = std::fabs(x);
            samplePeak = magnitude > samplePeak ? magnitude : samplePeak;
            finite[i] = x * headroom;
        }
        take(finite.data(), n);
        interleaved += n * channels;
        frames -= n;
    }
}

// Resamples `frames` frames (none: drains the filter) and keeps the highest
// magnitude of what comes out.
void TruePeakMeter::take(const double* interleaved, std::size_t frames)
{
    const std::size_t room = oversampled.size() / channels;
    std::size_t used = 0;
    do {
        std::size_t consumed = 0, produced = 0;
        soxr_process(resampler.get(), interleaved ? interleaved + used * channels : nullptr, frames - used,
                     &consumed, oversampled.data(), room, &produced);
        highest = largestMagnitude(oversampled.data(), produced * channels, highest);
        used += consumed;
        if (produced == 0 && (!interleaved || consumed == 0)) {
            break; // drained, or nothing more it will take now
        }
    } while (used < frames || !interleaved);
}

double TruePeakMeter::peak()
{
    if (!finished) {
        take(nullptr, 0);
        finished = true;
    }
    const double largest = std::numeric_limits<double>::max();
    const double between = highest >= largest * headroom ? largest : highest / headroom;
    // The reconstruction passes through every sample.
    return between > samplePeak ? between : samplePeak;
}

} // namespace brinkwall::render
