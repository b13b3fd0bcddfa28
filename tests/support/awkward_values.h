#pragma once

// Doubles a host may pass where a value is expected: not a number of either
// sign, quiet and signalling; infinities; the extremes; zeros of both signs
// and subnormals; values just beyond 0..1 and far beyond any meter's range.

#include <limits>
#include <vector>

namespace brinkwall::test {

inline std::vector<double> awkwardValues()
{
    using limits = std::numeric_limits<double>;
    return {limits::quiet_NaN(),
            -limits::quiet_NaN(),
            limits::signaling_NaN(),
            limits::infinity(),
            -limits::infinity(),
            limits::max(),
            -limits::max(),
            limits::lowest() / 2.0,
            0.0,
            -0.0,
            limits::denorm_min(),
            -limits::denorm_min(),
            -1.0e-300,
            1.0000000000000002,
            -2.0,
            2.0,
            -1000.0,
            1000.0,
            1.0e300,
            -1.0e300};
}

} // namespace brinkwall::test
