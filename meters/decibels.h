#pragma once

// Decibels from a ratio with the same bits on every target: the C
// libraries' log10 differ in the last place between targets, so the
// logarithm is our own, from frexp (exact everywhere) and a short series
// of single-rounded IEEE operations.

#include <cmath>

namespace brinkwall {

// 20 log10(ratio) for a finite ratio > 0, within a few units in the last
// place of the true value.
inline double decibels(double ratio)
{
    int exponent = 0;
    double mantissa = std::frexp(ratio, &exponent); // [0.5, 1)
    if (mantissa < 0.70710678118654752) {
        mantissa = mantissa * 2.0;
        exponent = exponent - 1;
    }
    // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| < 0.172: thirteen
    // terms leave less than 1e-19.
    const double s = (mantissa - 1.0) / (mantissa + 1.0);
    const double s2 = s * s;
    double series = 0.0;
    for (int k = 12; k >= 0; --k) {
        series = series * s2 + 1.0 / static_cast<double>(2 * k + 1);
    }
    const double ln2 = 0.693147180559945309417;
    const double naturalLog = 2.0 * s * series + static_cast<double>(exponent) * ln2;
    const double decibelsPerNeper = 8.68588963806503655302; // 20 / ln 10
    return naturalLog * decibelsPerNeper;
}

} // namespace brinkwall
