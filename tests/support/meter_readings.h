#pragma once

// Brinkwall's clip meters as a host finds them among any build's outputs:
// by their LV2 symbols where the format names its outputs by symbol, by the
// names LADSPA's ports carry, the meter's with its unit ("Clipped (%)"),
// else by their parameter ids. The host seam itself knows no product.

#include "host/stereo_effect.h"
#include "identity/identity.h"

#include <cstddef>
#include <string>

namespace brinkwall::test {

struct MeterReadings {
    double clipped = 0.0;   // %
    double reduction = 0.0; // dB
    double peak = 0.0;      // dBFS
    double& operator[](int meter) { return meter == 0 ? clipped : meter == 1 ? reduction : peak; }
};

// Where meter `meter` is among the effect's outputs, or -1.
inline std::ptrdiff_t meterOutput(const host::StereoEffect& effect, int meter)
{
    const product::MeterIdentity& m = product::meters[meter];
    const std::string portName = std::string(m.name) + " (" + m.unit + ")";
    const auto& outputs = effect.outputs();
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const host::OutputValue& output = outputs[k];
        if (output.symbol.empty() && output.name == portName) {
            return static_cast<std::ptrdiff_t>(k);
        }
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const host::OutputValue& output = outputs[k];
        if (output.symbol.empty() ? output.id == m.id : output.symbol == m.symbol) {
            return static_cast<std::ptrdiff_t>(k);
        }
    }
    return -1;
}

// The three meters after the last block; false for a build without them
// (VST 2.4) or one that has no readings yet (LV2 before it starts).
inline bool readMeters(const host::StereoEffect& effect, MeterReadings& readings)
{
    for (int k = 0; k < 3; ++k) {
        const std::ptrdiff_t at = meterOutput(effect, k);
        if (at < 0 || !effect.outputValue(static_cast<std::size_t>(at), readings[k])) {
            return false;
        }
    }
    return true;
}

} // namespace brinkwall::test
