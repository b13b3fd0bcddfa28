#pragma once

#include <cstdint>

namespace brinkwall {

// How many times the host rate exceeds 44.1 kHz, as an integer 1..16.
// Defined for every float: NaN, infinities and quotients beyond a 32-bit
// integer count as below 1.
std::int32_t rateMultipleFor(float sampleRate);

} // namespace brinkwall
