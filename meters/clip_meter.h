#pragma once

// The three clip meters the CLAP, VST 3 and LV2 builds show, measured on
// the audio thread from each block's input and output:
//  - clipped: the share of output samples (both channels) that differ from
//    the input one frame earlier, in %;
//  - reduction: the largest input level over output level among those
//    samples, in dB;
//  - peak: the output's sample peak, in dBFS.
// Over consecutive windows of a tenth of a second of frames (rounded to the
// nearest frame), counted from activation: each reading is the last
// complete window's, held until the next completes, so it does not depend
// on the host's blocks or on when it looks. Readings lie on a grid of
// 1/1024 of their unit, inside their declared ranges, and are stored in
// atomics any thread may read.

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "meters/decibels.h"
#include "meters/meter_kernel.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace brinkwall {

enum Meter : int { clippedMeter = 0, reductionMeter = 1, peakMeter = 2, meterCount = 3 };

static_assert(sizeof product::meters / sizeof product::meters[0] == meterCount, "three meters");
static_assert(product::meters[reductionMeter].maximum <= 60.0,
              "the kernel caps the ratio at 1000 (60 dB), at or above the top");
static_assert(std::atomic<float>::is_always_lock_free, "readings are published without a lock");

// A meter value inside its declared range (one that is not a number stays so).
inline double inMeterRange(int meter, double value)
{
    const product::MeterIdentity& m = product::meters[meter];
    return value < m.minimum ? m.minimum : value > m.maximum ? m.maximum : value;
}

// A meter value on its grid and inside its range.
inline double onMeterGrid(int meter, double value)
{
    return inMeterRange(meter, std::floor(value * 1024.0 + 0.5) / 1024.0);
}

// The window for a host rate: a tenth of a second of frames; a rate that is
// not a number or below 10 Hz counts as 44.1 kHz, one above 10 MHz as 10 MHz.
inline std::uint32_t meterWindowFrames(double sampleRate)
{
    const double rate = !(sampleRate >= 10.0) ? 44100.0 : sampleRate > 1.0e7 ? 1.0e7 : sampleRate;
    return static_cast<std::uint32_t>(std::floor(rate * 0.1 + 0.5));
}

class ClipMeter {
  public:
    ClipMeter() { reset(); }

    // A new window length, and everything forgotten.
    void setRate(double sampleRate)
    {
        windowFrames = meterWindowFrames(sampleRate);
        reset();
    }

    // As a fresh instance: nothing measured, readings at rest, the next
    // window starting now.
    void reset()
    {
        filled = 0;
        previous[0] = previous[1] = 0.0;
        tallies[0] = tallies[1] = meter::ChannelTally{};
        for (int k = 0; k < meterCount; ++k) {
            readings[k].store(static_cast<float>(product::meters[k].rest), std::memory_order_relaxed);
        }
    }

    // One block: the input as the engine received it (unchanged by the
    // processing) and the output it wrote. The caller holds the default
    // floating-point mode.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void measure(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                                      const Sample* outRight, std::uint32_t frames)
    {
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t room = windowFrames - filled;
            const std::uint32_t n = frames - done < room ? frames - done : room;
            tallyRun(inLeft + done, outLeft + done, n, 0);
            tallyRun(inRight + done, outRight + done, n, 1);
            done += n;
            filled += n;
            if (filled == windowFrames) {
                publish();
            }
        }
    }

    // The last complete window's reading, in the meter's unit.
    float reading(int meter) const { return readings[meter].load(std::memory_order_relaxed); }

    std::uint32_t window() const { return windowFrames; }

  private:
    // Output frame i follows input frame i - 1; the first follows the
    // previous block's last (0 before the first, the engine's held sample).
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void tallyRun(const Sample* in, const Sample* out, std::uint32_t n, int channel)
    {
        meter::ChannelTally& t = tallies[channel];
        const double x = previous[channel];
        const double y = static_cast<double>(out[0]);
        const double ay = std::fabs(y);
        t.peak = ay > t.peak ? ay : t.peak;
        if (meter::changedSample(x, y)) {
            ++t.changed;
            t.ratio = meter::largerRatio(t.ratio, x, y);
        }
        meter::tally(in, out + 1, static_cast<std::int32_t>(n - 1), t);
        previous[channel] = static_cast<double>(in[n - 1]);
    }

    BRINKWALL_AUDIO_PATH void publish()
    {
        const double changed =
            static_cast<double>(tallies[0].changed) + static_cast<double>(tallies[1].changed);
        // Rounded up, so that one changed sample never reads as none.
        const double share = changed * 100.0 / (2.0 * static_cast<double>(windowFrames));
        store(clippedMeter, std::ceil(share * 1024.0) / 1024.0);
        const double ratio = tallies[0].ratio > tallies[1].ratio ? tallies[0].ratio : tallies[1].ratio;
        store(reductionMeter, ratio < meter::ratioCap ? onMeterGrid(reductionMeter, decibels(ratio))
                                                      : product::meters[reductionMeter].maximum);
        const double peak = tallies[0].peak > tallies[1].peak ? tallies[0].peak : tallies[1].peak;
        // Silence, and any peak below a millionth (far under the floor),
        // reads as the floor; the logarithm is only ever taken of a finite peak.
        store(peakMeter, peak > 1.0e-6 ? onMeterGrid(peakMeter, peak < 1.0e6 ? decibels(peak) : 120.0)
                                       : product::meters[peakMeter].minimum);
        tallies[0] = tallies[1] = meter::ChannelTally{};
        filled = 0;
    }

    void store(int meter, double value)
    {
        readings[meter].store(static_cast<float>(inMeterRange(meter, value)), std::memory_order_relaxed);
    }

    std::uint32_t windowFrames = meterWindowFrames(44100.0);
    std::uint32_t filled = 0;
    double previous[2] = {0.0, 0.0};
    meter::ChannelTally tallies[2];
    std::atomic<float> readings[meterCount];
};

} // namespace brinkwall
