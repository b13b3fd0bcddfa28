#pragma once

// The true peak as a mastering engineer means it: the highest level of the
// signal between its samples, read at 16 points a sample from the signal
// oversampled by filters of our own (true_peak_filters.h, tabulated, so the
// figure is the same bits on every target):
//   - 2x through a half-band filter of 8,192 taps in its interpolating
//     phase, its transition centred on the Nyquist frequency as an ideal
//     reconstruction's is, run by FFT (overlap-save), on every sample;
//   - 2x again and then 4x through short filters on the now nearly
//     band-limited signal, run only on stretches where a proven bound (the
//     larger 2x point beside a point, plus 0.3 times the largest second
//     difference of the 2x points it weighs) says a point could pass the
//     highest so far: skipping never changes the figure.
// Streamed: no oversampled copy of the file is kept. BS.1770's 4x figure
// (the loudness meter's) reads low on the square edges a clipper makes;
// this one is within 0.1 dB of the ideal band-limited reconstruction.

#include <cstddef>
#include <vector>

namespace brinkwall::render {

// The oversampling factor for a rate.
int truePeakFactor(int sampleRate);

class TruePeakMeter {
  public:
    // Throws RenderError when the layout or rate cannot be measured.
    TruePeakMeter(int channels, int sampleRate);
    TruePeakMeter(const TruePeakMeter&) = delete;
    TruePeakMeter& operator=(const TruePeakMeter&) = delete;

    // Interleaved frames; NaN and infinities are measured as silence (one
    // would turn the filters' state to NaN for the rest of the file).
    void add(const double* interleaved, std::size_t frames);
    // The highest magnitude over all channels, linear: never below the
    // sample peak, finite for any finite input (at most the largest double);
    // the stream is then finished (nothing more may be added).
    double peak();

    // How far the bound on a stretch's points past 2x rises per unit of the
    // largest second difference of the 2x points they weigh (for the test
    // that proves the skip: a smaller one must change the figure).
    double gain() const { return bound; }
    void setGain(double g) { bound = g; }

  private:
    struct Channel {
        std::vector<double> input; // stage A's overlap and the samples since
        std::vector<double> twice; // the 2x signal: history, then new points
        std::size_t filled = 0;    // new samples in `input`
    };

    void transform(Channel& channel);
    void oversample(std::vector<double>& twice);

    std::vector<Channel> lanes;
    std::vector<double> re, im;       // the FFT's work
    std::vector<double> peaks, bends; // each block's, for the bound
    double level, bound;
    double highest = 0.0;    // of the oversampled signal, scaled
    double samplePeak = 0.0; // of the samples themselves
    bool finished = false;
};

} // namespace brinkwall::render
