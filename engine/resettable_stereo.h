#pragma once

// One stereo clipper for the formats whose hosts expect activation to forget
// the past (LV2, CLAP, VST 3): the state, the seeds it started from, and the
// rate multiple fixed at activation. The VST effect keeps a state of its own
// and never resets.

#include "ieee_mode.h"
#include "rate_multiple.h"
#include "stereo_processor.h"

#include <cstdint>

namespace brinkwall {

struct ResettableStereo {
    StereoState stereo;
    std::uint32_t leftSeed = 1;
    std::uint32_t rightSeed = 1;
    std::int32_t rateMultiple = 1;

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
    // VST build derives it; the narrowing and the quotient round in our
    // mode, not the host's.
    void setHostRate(double sampleRate)
    {
        const IeeeDefaultMode ieeeMode;
        rateMultiple = rateMultipleFor(narrowedHostRate(sampleRate));
    }

    // Any frame count a host can pass; the engine counts in 32-bit signed
    // integers. The caller holds the default floating-point mode.
    template <typename Sample>
    void process(const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
                 std::uint32_t frames)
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
