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
#include "engine/output_tally.h"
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
static_assert(resolvedRatio <= meter::ratioCap, "the engine resolves every ratio the meter reads");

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

// A window's tally: the engine's loops add to it what they hold in
// registers, and what they wrote where none held it (the clipping tiles)
// is read back by the meter kernels, as measure() reads every block.
struct WindowTally : OutputTally {
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void readBack(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                                       const Sample* outRight, std::int32_t n)
    {
        readBack(inLeft, outLeft, n, 0);
        readBack(inRight, outRight, n, 1);
    }

    // Output frame i follows input frame i - 1; the first follows before[].
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void readBack(const Sample* in, const Sample* out, std::int32_t n, int channel)
    {
        meter::ChannelTally t;
        // From the largest ratio so far: the kernel then divides less.
        t.ratio = ratio;
        const double x = before[channel];
        const double y = static_cast<double>(out[0]);
        const double ay = std::fabs(y);
        t.peak = ay > t.peak ? ay : t.peak;
        if (meter::changedSample(x, y)) {
            ++t.changed;
            t.ratio = meter::largerRatio(t.ratio, x, y);
        }
        meter::tally(in, out + 1, n - 1, t);
        before[channel] = static_cast<double>(in[n - 1]);
        changed += t.changed;
        peak = t.peak > peak ? t.peak : peak;
        ratio = t.ratio;
    }
};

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
        open = WindowTally{};
        for (int k = 0; k < meterCount; ++k) {
            readings[k].store(static_cast<float>(product::meters[k].rest), std::memory_order_relaxed);
        }
    }

    // The frames left in the open window: a block the engine tallies goes
    // no further, so that every window is exact.
    std::uint32_t room() const { return windowFrames - filled; }

    // The open window's tally, for the engine's loops to add to; before
    // holds the last input taken (0 before the first, the engine's held
    // sample).
    WindowTally& openTally() { return open; }

    // The engine tallied n more frames (at most room()) into openTally().
    void tallied(std::uint32_t n)
    {
        filled += n;
        if (filled == windowFrames) {
            publish();
        }
    }

    // One block measured again from its input as the engine received it
    // (unchanged by the processing) and the output it wrote, by the meter
    // kernels: the same tally as the engine's loops keep, read from memory
    // (the reference they are checked against). The caller holds the
    // default floating-point mode.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void measure(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                                      const Sample* outRight, std::uint32_t frames)
    {
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t room = windowFrames - filled;
            const std::uint32_t n = frames - done < room ? frames - done : room;
            open.readBack(inLeft + done, inRight + done, outLeft + done, outRight + done,
                          static_cast<std::int32_t>(n));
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
    // Both channels' counts and maxima together: the readings are of both.
    BRINKWALL_AUDIO_PATH void publish()
    {
        const double changed = static_cast<double>(open.changed);
        // Rounded up, so that one changed sample never reads as none.
        const double share = changed * 100.0 / (2.0 * static_cast<double>(windowFrames));
        store(clippedMeter, std::ceil(share * 1024.0) / 1024.0);
        const double ratio = open.ratio;
        store(reductionMeter, ratio < meter::ratioCap ? onMeterGrid(reductionMeter, decibels(ratio))
                                                      : product::meters[reductionMeter].maximum);
        const double peak = open.peak;
        // Silence, and any peak below a millionth (far under the floor),
        // reads as the floor; the logarithm is only ever taken of a finite peak.
        store(peakMeter, peak > 1.0e-6 ? onMeterGrid(peakMeter, peak < 1.0e6 ? decibels(peak) : 120.0)
                                       : product::meters[peakMeter].minimum);
        WindowTally next;
        next.before[0] = open.before[0];
        next.before[1] = open.before[1];
        open = next;
        filled = 0;
    }

    void store(int meter, double value)
    {
        readings[meter].store(static_cast<float>(inMeterRange(meter, value)), std::memory_order_relaxed);
    }

    std::uint32_t windowFrames = meterWindowFrames(44100.0);
    std::uint32_t filled = 0;
    // The window's counts and maxima, and the last inputs taken.
    WindowTally open;
    std::atomic<float> readings[meterCount];
};

} // namespace brinkwall
