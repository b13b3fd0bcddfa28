#pragma once

// What every format does with a host's block on the product's instance,
// written once: the host's floating-point mode held at the IEEE default for
// the whole block, a block with a channel missing refused untouched, the
// block processed, and each clip meter whose reading the host has yet to be
// told handed to the format's way of telling it. An adapter keeps only its
// format's records and calls.

#include "engine/audio_path.h"
#include "engine/ieee_mode.h"
#include "product/metered_stereo.h"
#include "product/stereo_instance.h"

#include <cstdint>

namespace brinkwall {

// Both inputs and both outputs are there.
template <typename Sample> bool wholeStereo(const Sample* const* inputs, Sample* const* outputs)
{
    return inputs && outputs && inputs[0] && inputs[1] && outputs[0] && outputs[1];
}

// Each meter whose reading the host has not been told, to
// `tell(meter, reading)`, which answers whether the host took it (one it
// did not is offered again after the next block). The caller holds the
// default floating-point mode.
template <typename Tell> void tellChangedMeters(MeteredStereo& instance, Tell&& tell)
{
    for (int k = 0; k < meterCount; ++k) {
        const float reading = instance.meter.reading(k);
        if (instance.hostToBeTold(k, reading) && tell(k, reading)) {
            instance.hostTold(k, reading);
        }
    }
}

// A block of the CLAP, VST 3 and LV2 builds, any frame count, then the
// meters that changed to `tell`; false, and nothing touched, when a channel
// is missing.
template <typename Sample, typename Tell>
BRINKWALL_AUDIO_PATH bool processBlock(MeteredStereo& instance, const Sample* const* inputs,
                                       Sample* const* outputs, std::uint32_t frames, Tell&& tell)
{
    const IeeeDefaultMode ieeeMode;
    if (!wholeStereo(inputs, outputs)) {
        return false;
    }
    instance.process<Sample>(inputs[0], inputs[1], outputs[0], outputs[1], frames);
    tellChangedMeters(instance, tell);
    return true;
}

// The same, for a host whose meters are read from its own buffers (LV2's
// output ports) rather than told.
template <typename Sample>
BRINKWALL_AUDIO_PATH bool processBlock(MeteredStereo& instance, const Sample* const* inputs,
                                       Sample* const* outputs, std::uint32_t frames)
{
    return processBlock(instance, inputs, outputs, frames, [](int, float) { return false; });
}

// A block whose host has switched the input off: processed as silence, so
// the state moves on as it would for silence, in pieces from a constant
// block of zeros (no allocation); then the meters, as processBlock.
template <typename Sample, typename Tell>
BRINKWALL_AUDIO_PATH bool processSilence(MeteredStereo& instance, Sample* const* outputs,
                                         std::uint32_t frames, Tell&& tell)
{
    static constexpr std::uint32_t piece = 256;
    static const Sample zeros[piece] = {};
    const IeeeDefaultMode ieeeMode;
    if (!outputs || !outputs[0] || !outputs[1]) {
        return false;
    }
    for (std::uint32_t left = frames, done = 0; left > 0;) {
        const std::uint32_t n = left < piece ? left : piece;
        instance.process<Sample>(zeros, zeros, outputs[0] + done, outputs[1] + done, n);
        done += n;
        left -= n;
    }
    tellChangedMeters(instance, tell);
    return true;
}

// A block of the VST 2.4 build: a 32-bit signed count, and a host rate that
// may change between any two blocks (followed in our mode, before the block
// is looked at); a block without frames or with a channel missing is left
// untouched.
template <typename Sample>
BRINKWALL_AUDIO_PATH void processBlock(StereoInstance& instance, float hostRate, const Sample* const* inputs,
                                       Sample* const* outputs, std::int32_t frames)
{
    const IeeeDefaultMode ieeeMode;
    instance.followHostRate(hostRate);
    if (frames <= 0 || !wholeStereo(inputs, outputs)) {
        return;
    }
    instance.process<Sample>(inputs[0], inputs[1], outputs[0], outputs[1], frames);
}

} // namespace brinkwall
