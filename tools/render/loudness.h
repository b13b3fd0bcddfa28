#pragma once

// Loudness and peaks of a file as EBU R 128 / ITU-R BS.1770 define them
// (all but the oversampled true peak, which stream_meter.h adds). The
// figures are the bits libebur128 1.2 gives for the same samples fed the
// same way (the meter the renderer used before, kept as the tests' oracle):
// the same filter, the same sums in the same order, only without summing
// every 3 s window again from scratch each 100 ms on one chain of additions.

#include "tools/render/outcome.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brinkwall::render {

// The loudness range of EBU Tech 3342 from a series of short-term loudness
// readings (3 s windows, one every 100 ms): the blocks above -70 LUFS, then
// those above 20 LU below their power mean, and the distance from their 10th
// to their 95th percentile (nearest rank). -infinity where no block passes.
double loudnessRange(const std::vector<double>& shortTerm);

// K-weighted loudness of one or two channels: integrated (400 ms blocks
// every 100 ms, gated at -70 LUFS and 10 LU below), the short-term series
// (3 s, read every 100 ms of the rate's tenth from 3 s on) and the sample
// peak. The squares of the filtered signal are kept for a little over two
// 3 s windows; the sums that need them are run together once a window's
// worth has gathered, each on its own chain in libebur128's order.
class LoudnessMeter {
  public:
    // Throws RenderError for another number of channels or a rate outside
    // 16 Hz to 2.8224 MHz. Its figures leave both true peaks at 0: a
    // Bs1770PeakMeter and a TruePeakMeter per channel measure them
    // (stream_meter.h).
    LoudnessMeter(int channels, int sampleRate);

    void add(const float* interleaved, std::size_t frames);
    void add(const double* interleaved, std::size_t frames);
    LoudnessFigures figures();

  private:
    // A sum of squares still to run: `start` (per channel), then the
    // frames [from, to) in order, frames before the first being silence.
    struct Sum {
        double start[2];
        std::int64_t from, to;
        std::size_t slot; // where its energy goes
        bool shortTerm;
    };

    void piece(const double* interleaved, std::size_t frames);
    void filter(const double* interleaved, std::size_t frames);
    bool filterAndSquare(const double* interleaved, std::size_t frames, std::size_t first);
    void boundary();
    void poll();
    void runSums();
    void addSum(std::int64_t end, std::int64_t window, bool shortTerm, std::size_t slot, const double* start);

    std::size_t channels;
    std::int64_t blockStep;  // libebur128's 100 ms: (rate + 5) / 10 frames
    std::int64_t ringFrames; // its history, 3 s rounded up to whole steps
    std::int64_t pollEvery;  // the renderer's 100 ms: rate / 10 frames
    std::int64_t fed = 0;    // frames so far
    std::int64_t nextBlock;  // frames at which the next 400 ms block ends
    std::int64_t nextPoll;   // frames at which the next short-term reading is taken
    double b[5], a[5];       // the K-weighting, both stages in one
    double state[2][5] = {};
    double peak[2] = {};
    std::int64_t historyFrames;
    std::vector<double> history[2]; // squares of the filtered signal, frame f at f % historyFrames
    double prefix[2] = {};          // the squares since the ring last began, in order
    std::vector<Sum> waiting;
    std::int64_t oldestNeeded;
    std::vector<double> blockEnergies; // every 400 ms block's mean square (gated later)
    std::vector<double> shortTerms;    // every reading, LUFS
    std::vector<double> finite;
    std::int64_t nonFinite = 0;
};

// The BS.1770 true peak of one channel alone: 49-tap Hann-windowed sinc
// interpolation, 4 times below 96 kHz, twice below 192 kHz, the sample peak
// from there on, on the samples as 32-bit floats. A stretch of input whose
// interpolation cannot exceed the peak so far (each phase's sum of
// coefficient magnitudes times the stretch's largest sample, with room for
// rounding) is not interpolated.
class Bs1770PeakMeter {
  public:
    explicit Bs1770PeakMeter(int sampleRate); // throws RenderError

    // One channel's samples; NaN and infinities are measured as silence.
    void add(const double* samples, std::size_t frames);
    double peak() const;

    // The bound a stretch must reach to be interpolated, per unit of its
    // largest sample (tests break it on purpose).
    double gain() const { return bound; }
    void setGain(double g) { bound = g; }

    // One phase of the interpolator: its coefficients, each for the sample
    // so many frames back from the newest.
    struct Phase {
        int taps;
        double coefficient[25];
        int back[25];
    };

  private:
    std::size_t factor;
    int reach = 0; // frames back the longest phase looks
    std::vector<Phase> phases;
    double bound = 0.0;
    std::vector<double> recent; // the last `reach` samples, then the new ones (as floats)
    double highest = 0.0;       // of the interpolated samples
    double samplePeak = 0.0;
};

} // namespace brinkwall::render
