#pragma once

// The true peak as a mastering engineer means it: the highest level of the
// signal between its samples, read from the signal oversampled by a
// resampler made for the job (libsoxr, very high quality, linear phase, its
// band edge at the Nyquist frequency): 16 times at 44.1 and 48 kHz,
// 8 times at 88.2 and 96 kHz, 4 times from 176.4 kHz on. Streamed: no
// oversampled copy of the file is kept. BS.1770's 4x figure (the
// loudness meter's) reads low on the square edges a clipper makes; this one
// is within 0.1 dB of a long-filter 64x reference.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace brinkwall::render {

// The oversampling factor for a rate.
int truePeakFactor(int sampleRate);

class TruePeakMeter {
  public:
    // Throws RenderError when the resampler refuses the layout or rate.
    TruePeakMeter(int channels, int sampleRate);
    ~TruePeakMeter();
    TruePeakMeter(const TruePeakMeter&) = delete;
    TruePeakMeter& operator=(const TruePeakMeter&) = delete;

    // Interleaved frames; NaN and infinities are measured as silence (one
    // would turn the filter's state to NaN for the rest of the file).
    void add(const double* interleaved, std::size_t frames);
    // The highest magnitude over all channels, linear: never below the
    // sample peak, finite for any finite input (at most the largest double);
    // the stream is then finished (nothing more may be added).
    double peak();

  private:
    void take(const double* interleaved, std::size_t frames);

    struct Free {
        void operator()(soxr* resampler) const;
    };
    std::unique_ptr<soxr, Free> resampler;
    std::size_t channels;
    std::size_t factor;
    std::vector<double> finite, oversampled;
    double highest = 0.0;    // of the oversampled signal, scaled
    double samplePeak = 0.0; // of the samples themselves
    bool finished = false;
};

} // namespace brinkwall::render
