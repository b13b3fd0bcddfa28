#pragma once

// Loads the built plug-in library once and hosts instances of it through
// its exported entry, with a host callback that records every call.

#include "engine/stereo_processor.h"
#include "host/hosted_effect.h"
#include "host/plugin_library.h"
#include "host/vst3_instance.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brinkwall::test {

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
};

// What the recording host was asked, and what it answers to audioMasterVersion.
class HostRecorder {
  public:
    static HostRecorder& instance();

    static VstIntPtr VSTCALLBACK callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);

    std::vector<HostCall> calls();
    void clear();
    void setVersionAnswer(VstIntPtr answer);

  private:
    std::mutex mutex;
    std::vector<HostCall> recorded;
    VstIntPtr versionAnswer = 2400;
};

host::PluginLibrary& pluginLibrary();

// The VST 3 bundle built beside the executable, loaded and entered once.
const std::shared_ptr<const host::Vst3Module>& vst3Module();

// A new instance through VSTPluginMain (or `entryName`) with the recording host.
std::unique_ptr<host::HostedEffect> makeEffect(const char* entryName = "VSTPluginMain");

// A new instance made on a thread that never drew a seed, so it starts from
// the first seeds of the per-thread generator.
std::unique_ptr<host::HostedEffect> makeFreshEffect();

inline constexpr std::uint32_t firstLeftSeed = 4294967255u;
inline constexpr std::uint32_t firstRightSeed = 4294948829u;

// The engine driven directly, as the reference for what the library emits.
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
