#pragma once

// Loudness and peaks of a file as EBU R 128 / ITU-R BS.1770 define them,
// measured by libebur128.

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brinkwall::render {

// Loudness in LUFS and LU, peaks linear. Silence (and any figure the meter
// could not give) is -infinity for loudness and 0 for peaks.
struct LoudnessFigures {
    double integrated;
    double range;
    double shortTermMax; // the loudest 3-second window, looked at every 100 ms
                         // from 3 s on (-infinity for a shorter file)
    double samplePeak;   // over all channels
    double truePeak;     // between the samples too, over all channels
    // NaN and infinite samples: the meter counts them and measures them as
    // silence, so the other figures are those of the finite audio.
    std::int64_t nonFinite;
};

LoudnessFigures silentFigures();

class LoudnessMeter {
  public:
    // Throws RenderError when libebur128 refuses the layout or rate.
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
    std::int64_t nonFinite = 0;
};

} // namespace brinkwall::render
