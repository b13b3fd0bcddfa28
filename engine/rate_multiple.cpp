#include "rate_multiple.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace brinkwall {

std::int32_t rateMultipleFor(float sampleRate)
{
    // A multiplication by the double nearest 1/44100, not a division: every
    // exact multiple k * 44100 then gives exactly k.
    const double quotient = std::floor(static_cast<double>(sampleRate) * 2.2675736961451248e-05);
    // Range check before the cast: converting an out-of-range double is
    // undefined behaviour. The test is false for NaN as well.
    if (!(quotient >= -2147483648.0 && quotient <= 2147483647.0)) {
        return 1;
    }
    const auto whole = static_cast<std::int32_t>(quotient);
    if (whole < 1) {
        return 1;
    }
    return whole > 16 ? 16 : whole;
}

float narrowedHostRate(double sampleRate)
{
    if (sampleRate > static_cast<double>(FLT_MAX)) {
        return std::numeric_limits<float>::infinity();
    }
    if (sampleRate < -static_cast<double>(FLT_MAX)) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(sampleRate);
}

} // namespace brinkwall
