#pragma once

// A plug-in opened and started through the host seam on a thread that never
// drew a seed, so its instance starts from the first seeds, as the engine
// references in the tests do.

#include "host/stereo_effect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace brinkwall::test {

// Null, with the reason in `error`, when it cannot be opened or started.
inline std::unique_ptr<host::StereoEffect> startedOnFreshThread(const std::string& location,
                                                                host::SampleSize size, double rate,
                                                                std::int32_t maxBlock, std::string& error)
{
    std::unique_ptr<host::StereoEffect> effect;
    std::thread([&] {
        effect = host::openStereoEffect(location, size, error);
        if (effect && !effect->start(rate, maxBlock)) {
            error = "could not start at " + std::to_string(rate) + " Hz";
            effect.reset();
        }
    }).join();
    return effect;
}

} // namespace brinkwall::test
