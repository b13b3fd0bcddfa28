#pragma once

// The stereo clipper every format runs: the state, the seeds it started
// from, and the rate multiple of the host's rate. The formats whose hosts
// expect activation to forget the past (LV2, CLAP, VST 3) call forgetThePast
// when they activate; the VST 2.4 effect, by its documented choice, never
// does, and follows a rate that may change between any two blocks.

#include "engine/audio_path.h"
#include "engine/ieee_mode.h"
#include "engine/rate_multiple.h"
#include "engine/stereo_processor.h"

#include <cstdint>
#include <cstring>

namespace brinkwall {

struct StereoInstance {
    StereoState stereo;
    std::uint32_t leftSeed = 1;
    std::uint32_t rightSeed = 1;
    std::int32_t rateMultiple = 1;
    // The bits of the rate the multiple was derived from: at first a quiet
    // NaN's, whose multiple is 1.
    std::uint32_t rateBits = 0x7FC00000u;

    // Draws this instance's seeds from the thread's generator and keeps them.
    void seed()
    {
        stereo.leftJitter.seed();
        stereo.rightJitter.seed();
        leftSeed = stereo.leftJitter.state;
        rightSeed = stereo.rightJitter.state;
    }

    // Back to the state the instance was made with, seeds included.
    void forgetThePast()
    {
        stereo = StereoState{};
        stereo.leftJitter.state = leftSeed;
        stereo.rightJitter.state = rightSeed;
    }

    // The rate multiple for a host rate given as a double, derived as the
    // VST 2.4 build derives it from its float; the narrowing and the quotient
    // round in our mode, not the host's.
    void setHostRate(double sampleRate)
    {
        const IeeeDefaultMode ieeeMode;
        followHostRate(narrowedHostRate(sampleRate));
    }

    // Derived again only when the rate's bits change: the same answer as
    // deriving it every block, without the floor and the range checks. The
    // caller holds the default floating-point mode.
    void followHostRate(float sampleRate)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sampleRate, sizeof bits);
        if (bits != rateBits) {
            rateMultiple = rateMultipleFor(sampleRate);
            rateBits = bits;
        }
    }

    // A block the engine takes whole: a 32-bit signed count, as VST 2.4
    // hosts pass it. The caller holds the default floating-point mode.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void process(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                      Sample* outRight, std::int32_t frames)
    {
        processStereo<Sample>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
    }

    // The same, every output tallied (engine/output_tally.h).
    template <typename Sample, typename Tally>
    BRINKWALL_AUDIO_PATH void process(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                      Sample* outRight, std::int32_t frames, Tally& tally)
    {
        processStereo<Sample>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, &tally);
    }

    // Any frame count a host can pass, in blocks the engine can count.
    template <typename Sample>
    BRINKWALL_AUDIO_PATH void process(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                      Sample* outRight, std::uint32_t frames)
    {
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t left = frames - done;
            const std::uint32_t n = left > 0x40000000u ? 0x40000000u : left;
            processStereo<Sample>(stereo, inLeft + done, inRight + done, outLeft + done, outRight + done,
                                  static_cast<std::int32_t>(n), rateMultiple);
            done += n;
        }
    }
};

} // namespace brinkwall
