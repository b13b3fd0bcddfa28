#pragma once

// Loudness and peaks of a file as EBU R 128 / ITU-R BS.1770 define them,
// measured by libebur128 (all but the oversampled true peak, which
// stream_meter.h adds).

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brinkwall::render {

// Loudness in LUFS and LU, peaks linear. Silence (and any figure the meter
// could not give) is -infinity for loudness and 0 for peaks.
struct LoudnessFigures {
    double integrated;
    double range;          // EBU Tech 3342, from the short-term series (-infinity: too little for one)
    double shortTermMax;   // the loudest 3-second window, looked at every 100 ms
                           // from 3 s on (-infinity for a shorter file)
    double samplePeak;     // over all channels
    double truePeak;       // between the samples too, over all channels, oversampled (true_peak.h)
    double bs1770TruePeak; // the same as ITU-R BS.1770 defines it (4 times, a short
                           // filter: the compliance figure, which reads low on a clipper's output)
    // NaN and infinite samples: the meter counts them and measures them as
    // silence, so the other figures are those of the finite audio.
    std::int64_t nonFinite;
};

LoudnessFigures silentFigures();

// The loudness range of EBU Tech 3342 from a series of short-term loudness
// readings (3 s windows, one every 100 ms): the blocks above -70 LUFS, then
// those above 20 LU below their power mean, and the distance from their 10th
// to their 95th percentile (nearest rank). -infinity where no block passes.
double loudnessRange(const std::vector<double>& shortTerm);

class LoudnessMeter {
  public:
    // Throws RenderError when libebur128 refuses the layout or rate. Its
    // figures leave both true peaks at 0: a Bs1770PeakMeter and a
    // TruePeakMeter per channel measure them (stream_meter.h).
    LoudnessMeter(int channels, int sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* interleaved, std::size_t frames);
    void add(const double* interleaved, std::size_t frames);
    LoudnessFigures figures() const;

  private:
    template <typename Sample> void feed(const Sample* interleaved, std::size_t frames);

    struct Free {
        void operator()(ebur128_state* state) const;
    };
    std::unique_ptr<ebur128_state, Free> state;
    int channels;
    std::size_t pollEvery;
    std::size_t untilPoll;
    std::size_t fed = 0;
    double shortTermMax;
    std::vector<double> shortTerms; // every 100 ms from 3 s on, for the range
    std::int64_t nonFinite = 0;
};

// The BS.1770 true peak of one channel alone.
class Bs1770PeakMeter {
  public:
    explicit Bs1770PeakMeter(int sampleRate); // throws RenderError
    ~Bs1770PeakMeter();
    Bs1770PeakMeter(const Bs1770PeakMeter&) = delete;
    Bs1770PeakMeter& operator=(const Bs1770PeakMeter&) = delete;

    // One channel's samples; NaN and infinities are measured as silence.
    void add(const double* samples, std::size_t frames);
    double peak() const;

  private:
    struct Free {
        void operator()(ebur128_state* state) const;
    };
    std::unique_ptr<ebur128_state, Free> state;
    std::vector<double> finite;
};

} // namespace brinkwall::render
