// Brinkwall as an LV2 plug-in: the engine's float path behind the LV2 C
// interface, with the latency the one-frame look-ahead causes reported to
// the host, and the clip meters as output control ports. No DSP of its own.

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "product/host_block.h"
#include "product/metered_stereo.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

namespace {

using namespace brinkwall;

enum Port : std::uint32_t { inLeft = 0, inRight = 1, outLeft = 2, outRight = 3, latency = 4 };

struct Instance {
    MeteredStereo stereo;
    const float* ports[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};
    float* latencyPort = nullptr;
    float* meterPorts[meterCount] = {nullptr, nullptr, nullptr};
};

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
    auto* instance = static_cast<Instance*>(handle);
    switch (port) {
    case inLeft:
    case inRight:
        instance->ports[port] = static_cast<const float*>(data);
        break;
    case outLeft:
    case outRight:
        instance->outputs[port - outLeft] = static_cast<float*>(data);
        break;
    case latency:
        instance->latencyPort = static_cast<float*>(data);
        break;
    default:
        if (port >= product::lv2FirstMeterPort && port < product::lv2FirstMeterPort + meterCount) {
            instance->meterPorts[port - product::lv2FirstMeterPort] = static_cast<float*>(data);
        }
        break;
    }
}

// LV2 hosts expect activation to forget the past: back to the state of a
// fresh instance, seeds included.
void activate(LV2_Handle handle)
{
    static_cast<Instance*>(handle)->stereo.forgetThePast();
}

BRINKWALL_AUDIO_PATH void run(LV2_Handle handle, std::uint32_t sampleCount)
{
    auto* instance = static_cast<Instance*>(handle);
    if (instance->latencyPort) {
        *instance->latencyPort = static_cast<float>(product::latencyFrames);
    }
    const float* const* inputs = instance->ports;
    float* const* outputs = instance->outputs;
    // The meters are optional ports: a host that connects none of them does
    // not pay for them.
    if (wholeStereo(inputs, outputs)) {
        bool metered = false;
        for (float* port : instance->meterPorts) {
            metered = metered || port;
        }
        instance->stereo.setMetering(metered);
    }
    processBlock(instance->stereo, inputs, outputs, sampleCount);
    for (int k = 0; k < meterCount; ++k) {
        if (instance->meterPorts[k]) {
            *instance->meterPorts[k] = instance->stereo.meter.reading(k);
        }
    }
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
