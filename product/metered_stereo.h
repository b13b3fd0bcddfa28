#pragma once

// The stereo instance with its clip meters, as the CLAP, VST 3 and LV2
// builds run it. The audio is the instance's, bit for bit: the meters only
// read. A host that processes in place overwrites the input with the
// output, so such blocks go through in pieces, each input kept first, in
// the order of reads and writes the engine keeps for any buffer layout.

#include "engine/audio_path.h"
#include "engine/ieee_mode.h"
#include "meters/clip_meter.h"
#include "product/stereo_instance.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brinkwall {

struct MeteredStereo {
    StereoInstance stereo;
    ClipMeter meter;
    // Off, the meters rest and cost nothing (an LV2 host that connects none
    // of them, and the benchmarks).
    bool metering = true;

    MeteredStereo() { forgetWhatWasTold(); }

    void seed() { stereo.seed(); }

    // Meters switched on start from rest, with a window starting now.
    void setMetering(bool on)
    {
        if (on && !metering) {
            meter.reset();
        }
        metering = on;
    }

    // Forgets what the host was told too: the first block after tells it
    // every reading.
    void forgetThePast()
    {
        stereo.forgetThePast();
        meter.reset();
        forgetWhatWasTold();
    }

    // Whether a host that publishes changes (CLAP events, VST 3 output
    // changes) has yet to be told this meter's reading; and that it was.
    // Audio thread only.
    bool hostToBeTold(int k, float reading) const { return !(reading == told[k]); }
    void hostTold(int k, float reading) { told[k] = reading; }

    // The window is derived in our mode, not the host's.
    void setHostRate(double sampleRate)
    {
        stereo.setHostRate(sampleRate);
        const IeeeDefaultMode ieeeMode;
        meter.setRate(sampleRate);
    }

    // Any frame count a host can pass. The caller holds the default
    // floating-point mode.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void process(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                      Sample* outRight, std::uint32_t frames)
    {
        if (!metering) {
            stereo.process<Sample>(inLeft, inRight, outLeft, outRight, frames);
            return;
        }
        if (!writesOverInput(inLeft, inRight, outLeft, outRight, frames)) {
            processMetered<Sample>(inLeft, inRight, outLeft, outRight, frames);
            return;
        }
        // Each piece's input is kept before the engine writes over it; no
        // piece is longer than the distance an output lies ahead of an
        // input, so a frame still reads what the frame that distance before
        // wrote, as the engine reads the buffers themselves.
        constexpr std::uint32_t room = sizeof(Kept) / 2 / sizeof(Sample);
        const std::uintptr_t ahead = framesReadBeforeWritten<Sample>(inLeft, inRight, outLeft, outRight);
        const std::uint32_t piece = ahead < room ? static_cast<std::uint32_t>(ahead) : room;
        Sample* keptLeft = kept.channel(static_cast<Sample*>(nullptr), 0);
        Sample* keptRight = kept.channel(static_cast<Sample*>(nullptr), 1);
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = frames - done < piece ? frames - done : piece;
            std::memcpy(keptLeft, inLeft + done, n * sizeof(Sample));
            std::memcpy(keptRight, inRight + done, n * sizeof(Sample));
            processMetered<Sample>(keptLeft, keptRight, outLeft + done, outRight + done, n);
            done += n;
        }
    }

  private:
    // The engine tallies what the meters read as it writes the output, a
    // window at a time: a block that crosses a window's end goes through
    // in two.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void processMetered(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                             Sample* outRight, std::uint32_t frames)
    {
        // Both outputs on one buffer: the host finds the channel written
        // last in both, which the meters then read from the buffers.
        if (overlap(outLeft, outRight, frames)) {
            stereo.process<Sample>(inLeft, inRight, outLeft, outRight, frames);
            meter.measure<Sample>(inLeft, inRight, outLeft, outRight, frames);
            return;
        }
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t room = meter.room();
            const std::uint32_t n = frames - done < room ? frames - done : room;
            stereo.process<Sample>(inLeft + done, inRight + done, outLeft + done, outRight + done,
                                   static_cast<std::int32_t>(n), meter.openTally());
            meter.tallied(n);
            done += n;
        }
    }

    // Room for the input of a usual block in one piece: 4,096 frames of
    // floats or 2,048 of doubles.
    union Kept {
        float floats[2][4096];
        double doubles[2][2048];
        float* channel(float*, int c) { return floats[c]; }
        double* channel(double*, int c) { return doubles[c]; }
    };

    template <typename Sample> static bool overlap(const Sample* a, const Sample* b, std::uint32_t frames)
    {
        const auto at = [](const Sample* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const std::uintptr_t length = static_cast<std::uintptr_t>(frames) * sizeof(Sample);
        return at(a) < at(b) + length && at(b) < at(a) + length;
    }

    template <typename Sample>
    static bool writesOverInput(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                                const Sample* outRight, std::uint32_t frames)
    {
        return overlap(outLeft, inLeft, frames) || overlap(outLeft, inRight, frames) ||
               overlap(outRight, inLeft, frames) || overlap(outRight, inRight, frames);
    }

    void forgetWhatWasTold()
    {
        for (float& value : told) {
            value = std::numeric_limits<float>::quiet_NaN();
        }
    }

    Kept kept;
    float told[meterCount];
};

} // namespace brinkwall
