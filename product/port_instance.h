#pragma once

// The instance of a format whose host hands every value over as a port it
// connects (LV2, LADSPA), the ports in one order: the stereo input and
// output, the latency, then the meters. Written once for both: connecting,
// and a block (the latency reported, the meters measured only when one of
// their ports is connected, the audio processed, each connected meter port
// written).

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "meters/clip_meter.h"
#include "product/host_block.h"
#include "product/metered_stereo.h"

#include <cstdint>

namespace brinkwall {

struct PortInstance {
    enum Port : std::uint64_t { inLeft, inRight, outLeft, outRight, latency, firstMeter };
    static constexpr std::uint64_t portCount = static_cast<std::uint64_t>(firstMeter) + meterCount;

    MeteredStereo stereo;
    const float* inputs[2] = {nullptr, nullptr};
    float* outputs[2] = {nullptr, nullptr};
    float* latencyPort = nullptr;
    float* meterPorts[meterCount] = {nullptr, nullptr, nullptr};

    // A port the plug-in does not have is ignored.
    void connect(std::uint64_t port, float* data)
    {
        if (port == inLeft || port == inRight) {
            inputs[port] = data;
        } else if (port == outLeft || port == outRight) {
            outputs[port - outLeft] = data;
        } else if (port == latency) {
            latencyPort = data;
        } else if (port >= firstMeter && port < portCount) {
            meterPorts[port - firstMeter] = data;
        }
    }

    // Any frame count a host can pass (a count beyond 32 bits in pieces);
    // with a channel unconnected, no audio is touched.
    BRINKWALL_AUDIO_PATH void run(std::uint64_t frames)
    {
        if (latencyPort) {
            *latencyPort = static_cast<float>(product::latencyFrames);
        }
        if (wholeStereo(inputs, outputs)) {
            // A host that connects no meter port does not pay for them.
            bool metered = false;
            for (float* port : meterPorts) {
                metered = metered || port;
            }
            stereo.setMetering(metered);
            for (std::uint64_t done = 0; done < frames;) {
                const std::uint64_t left = frames - done;
                const std::uint32_t n = left > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(left);
                const float* const in[2] = {inputs[0] + done, inputs[1] + done};
                float* const out[2] = {outputs[0] + done, outputs[1] + done};
                processBlock(stereo, in, out, n);
                done += n;
            }
        }
        for (int k = 0; k < meterCount; ++k) {
            if (meterPorts[k]) {
                *meterPorts[k] = stereo.meter.reading(k);
            }
        }
    }
};

} // namespace brinkwall
