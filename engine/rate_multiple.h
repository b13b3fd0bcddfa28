#pragma once

#include <cstdint>

namespace brinkwall {

// How many times the host rate exceeds 44.1 kHz, as an integer 1..16.
// Defined for every float: NaN, infinities and quotients beyond a 32-bit
// integer count as below 1.
std::int32_t rateMultipleFor(float sampleRate);

// A host rate given as a double, narrowed to the float the VST build sees,
// so every format derives the same rate multiple. Beyond float range the
// narrowing is undefined in C++, so those rates become infinities.
float narrowedHostRate(double sampleRate);

} // namespace brinkwall
