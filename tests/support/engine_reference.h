#pragma once

// The engine driven directly from the first seeds of the per-thread
// generator, as the reference for what every built format emits.

#include "engine/stereo_processor.h"

#include <cstdint>

namespace brinkwall::test {

inline constexpr std::uint32_t firstLeftSeed = 4294967255u;
inline constexpr std::uint32_t firstRightSeed = 4294948829u;

struct EngineReference : StereoState {

    EngineReference(std::uint32_t leftSeed = firstLeftSeed, std::uint32_t rightSeed = firstRightSeed)
    {
        leftJitter.state = leftSeed;
        rightJitter.state = rightSeed;
    }

    template <typename Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t frames,
                 std::int32_t rateMultiple)
    {
        processStereo<Sample>(*this, inL, inR, outL, outR, frames, rateMultiple);
    }
};

} // namespace brinkwall::test
