#pragma once

#include <cstdint>

namespace brinkwall {

// J / 4294967295.0 without a division, correctly rounded for every J:
// J / (2^32 - 1) = J * 2^-32 * (1 + 2^-32 + 2^-64 + ...). The first term is
// exact; the second, J * (2^-64 + 2^-96) rounded, stands in for the whole
// tail, which only matters when J * 2^-32 + J * 2^-64 falls exactly on a
// rounding midpoint, and then pushes the sum the right way. Proved over all
// 2^32 values of J against the division by jitter_quotient_exhaustive.
inline double jitterQuotient(double jitter)
{
    return jitter * 0x1p-32 + jitter * 0x1.00000001p-64;
}

} // namespace brinkwall
