#pragma once

// Every format Brinkwall is built in on this target (the rows of
// formats/formats.cmake), as the host seam opens it, with what each one
// answers differently by design.

#include "formats/formats.h"
#include "host/plugin_library.h"
#include "host/stereo_effect.h"
#include "identity/identity.h"
#include "support/fresh_effect.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace brinkwall::test {

struct Format {
    const char* name;
    std::string location;
    bool doubles;        // carries 64-bit samples too
    bool forgetsOnStart; // a new start begins from the first state (the VST 2.4 effect never resets)
    std::int32_t latency;
    bool meters; // hosts read the clip meters
    const char* tag;
};

inline std::ostream& operator<<(std::ostream& out, const Format& format)
{
    return out << format.name;
}

// A test's name for the format it runs over: letters and digits only, as
// GoogleTest asks ("VST 2.4" is VST24).
inline std::string formatTestName(const testing::TestParamInfo<Format>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
            name += *c;
        }
    }
    return name;
}

inline std::vector<Format> builtFormats()
{
    const std::string here = host::executableDirectory();
    std::vector<Format> formats;
    for (const formats::Row& row : formats::table) {
        if (row.built) {
            const auto latency = row.reportsLatency ? static_cast<std::int32_t>(product::latencyFrames) : 0;
            formats.push_back({row.name, here + row.location, row.doubles, row.forgetsOnStart, latency,
                               row.meters, row.tag});
        }
    }
    return formats;
}

inline host::SampleSize sizeOf(bool doubles)
{
    return doubles ? host::SampleSize::twice : host::SampleSize::single;
}

// Opened and started on a fresh thread (first seeds); null, and a test
// failure, if it cannot be.
inline std::unique_ptr<host::StereoEffect> freshStarted(const Format& format, host::SampleSize size,
                                                        double rate, std::int32_t maxBlock)
{
    std::string error;
    auto effect = startedOnFreshThread(format.location, size, rate, maxBlock, error);
    if (!effect) {
        ADD_FAILURE() << format.name << ": " << error;
    }
    return effect;
}

} // namespace brinkwall::test
