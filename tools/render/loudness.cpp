#include "tools/render/loudness.h"

#include "tools/render/render_error.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall::render {

namespace {

constexpr int loudnessMode = EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK;

int addFrames(ebur128_state* state, const float* data, std::size_t frames)
{
    return ebur128_add_frames_float(state, data, frames);
}
int addFrames(ebur128_state* state, const double* data, std::size_t frames)
{
    return ebur128_add_frames_double(state, data, frames);
}

// The library's -HUGE_VAL for silence, and any failure, become -infinity.
template <typename Measure> double loudnessOf(ebur128_state* state, Measure measure)
{
    double value = 0.0;
    const int result = measure(state, &value);
    return result == EBUR128_SUCCESS && std::isfinite(value) ? value
                                                             : -std::numeric_limits<double>::infinity();
}

} // namespace

double loudnessRange(const std::vector<double>& shortTerm)
{
    constexpr double absoluteGate = -70.0; // LUFS
    constexpr double relativeGate = -20.0; // LU below the gated blocks' power mean
    std::vector<double> gated;
    double power = 0.0;
    for (double block : shortTerm) {
        if (block >= absoluteGate) { // -infinity (silence) and NaN never pass
            gated.push_back(block);
            power += std::pow(10.0, block / 10.0);
        }
    }
    if (gated.empty()) {
        return -std::numeric_limits<double>::infinity();
    }
    const double threshold = 10.0 * std::log10(power / static_cast<double>(gated.size())) + relativeGate;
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

LoudnessFigures silentFigures()
{
    const double none = -std::numeric_limits<double>::infinity();
    return {none, none, none, 0.0, 0.0, 0.0, 0};
}

void LoudnessMeter::Free::operator()(ebur128_state* s) const
{
    ebur128_destroy(&s);
}

LoudnessMeter::LoudnessMeter(int channelCount, int sampleRate)
    : state(ebur128_init(static_cast<unsigned>(channelCount), static_cast<unsigned long>(sampleRate),
                         loudnessMode)),
      channels(channelCount), pollEvery(static_cast<std::size_t>(sampleRate / 10 > 0 ? sampleRate / 10 : 1)),
      untilPoll(pollEvery), shortTermMax(-std::numeric_limits<double>::infinity())
{
    if (!state) {
        throw RenderError("the loudness meter cannot measure " + std::to_string(channelCount) +
                          " channels at " + std::to_string(sampleRate) + " Hz");
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const float* interleaved, std::size_t frames)
{
    feed(interleaved, frames);
}

void LoudnessMeter::add(const double* interleaved, std::size_t frames)
{
    feed(interleaved, frames);
}

// Fed in pieces that end on each 100 ms mark, where the short-term
// loudness is read, as a meter's display would, from 3 s on.
// One NaN or infinity would turn the meter's filter state to NaN and every
// later block would be lost, leaving the loudness of a part of the file; so
// a piece that holds any is fed with those samples as silence.
template <typename Sample> void LoudnessMeter::feed(const Sample* interleaved, std::size_t frames)
{
    const auto width = static_cast<std::size_t>(channels);
    std::vector<Sample> finite;
    while (frames > 0) {
        const std::size_t piece = frames < untilPoll ? frames : untilPoll;
        const Sample* samples = interleaved;
        std::size_t bad = 0;
        for (std::size_t i = 0; i < piece * width; ++i) {
            bad += std::isfinite(interleaved[i]) ? 0u : 1u;
        }
        if (bad > 0) {
            finite.assign(interleaved, interleaved + piece * width);
            for (Sample& v : finite) {
                v = std::isfinite(v) ? v : Sample(0);
            }
            samples = finite.data();
            nonFinite += static_cast<std::int64_t>(bad);
        }
        addFrames(state.get(), samples, piece);
        interleaved += piece * static_cast<std::size_t>(channels);
        frames -= piece;
        untilPoll -= piece;
        fed += piece;
        // Short-term loudness is defined over a full window only.
        if (untilPoll == 0) {
            untilPoll = pollEvery;
            if (fed < 30 * pollEvery) {
                continue;
            }
            const double shortTerm = loudnessOf(state.get(), ebur128_loudness_shortterm);
            shortTermMax = shortTerm > shortTermMax ? shortTerm : shortTermMax;
            shortTerms.push_back(shortTerm);
        }
    }
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f = silentFigures();
    f.integrated = loudnessOf(state.get(), ebur128_loudness_global);
    // A range needs a loudness to range over.
    f.range = std::isfinite(f.integrated) ? loudnessRange(shortTerms) : f.range;
    f.shortTermMax = shortTermMax;
    f.nonFinite = nonFinite;
    for (int c = 0; c < channels; ++c) {
        double peak = 0.0;
        if (ebur128_sample_peak(state.get(), static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS) {
            f.samplePeak = peak > f.samplePeak ? peak : f.samplePeak;
        }
    }
    return f;
}

void Bs1770PeakMeter::Free::operator()(ebur128_state* s) const
{
    ebur128_destroy(&s);
}

Bs1770PeakMeter::Bs1770PeakMeter(int sampleRate)
    : state(ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK))
{
    if (!state) {
        throw RenderError("the loudness meter cannot measure a channel at " + std::to_string(sampleRate) +
                          " Hz");
    }
}

Bs1770PeakMeter::~Bs1770PeakMeter() = default;

void Bs1770PeakMeter::add(const double* samples, std::size_t frames)
{
    finite.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        finite[i] = std::isfinite(samples[i]) ? samples[i] : 0.0;
    }
    ebur128_add_frames_double(state.get(), finite.data(), frames);
}

double Bs1770PeakMeter::peak() const
{
    double peak = 0.0;
    return ebur128_true_peak(state.get(), 0, &peak) == EBUR128_SUCCESS ? peak : 0.0;
}

} // namespace brinkwall::render
