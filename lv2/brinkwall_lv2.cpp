// Brinkwall as an LV2 plug-in: the engine's float path behind the LV2 C
// interface, with the latency the one-frame look-ahead causes reported to
// the host, and the clip meters as output control ports. No DSP of its own.

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "product/port_instance.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

namespace {

using namespace brinkwall;

static_assert(PortInstance::firstMeter == product::lv2FirstMeterPort, "the meters after the latency port");

using Instance = PortInstance;

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*)
{
    auto* instance = new (std::nothrow) Instance;
    if (!instance) {
        return nullptr;
    }
    instance->stereo.setHostRate(sampleRate);
    instance->stereo.seed();
    return instance;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    static_cast<Instance*>(handle)->connect(port, static_cast<float*>(data));
}

// LV2 hosts expect activation to forget the past: back to the state of a
// fresh instance, seeds included.
void activate(LV2_Handle handle)
{
    static_cast<Instance*>(handle)->stereo.forgetThePast();
}

BRINKWALL_AUDIO_PATH void run(LV2_Handle handle, std::uint32_t sampleCount)
{
    static_cast<Instance*>(handle)->run(sampleCount);
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

const void* extensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptor = {product::lv2Uri, instantiate, connectPort,  activate, run,
                                   nullptr,         cleanup,     extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
