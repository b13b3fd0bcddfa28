#pragma once

// How a host sees a clip meter: found by its parameter id, as a value
// normalised to 0..1 (VST 3) and back, and as text ("12.50 %",
// "-3.25 dB"). The text is our own, with a point for the decimals whatever
// the host's locale says.

#include "identity/identity.h"
#include "meters/clip_meter.h"
#include "product/bounded_copy.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace brinkwall {

// The meter with this parameter id, or -1.
inline int meterWithId(std::uint32_t id)
{
    for (int k = 0; k < meterCount; ++k) {
        if (product::meters[k].id == id) {
            return k;
        }
    }
    return -1;
}

// Within 0..1 whatever the value: beyond the range, its end; not a number,
// the reading of silence, as plainMeter takes it; never a negative zero.
inline double normalisedMeter(int meter, double plain)
{
    const product::MeterIdentity& m = product::meters[meter];
    const double unit = (plain != plain ? m.rest : inMeterRange(meter, plain)) - m.minimum;
    const double normalised = unit / (m.maximum - m.minimum);
    return normalised > 0.0 ? normalised : 0.0;
}

// Back on the meter's grid, so a reading survives the round trip exactly;
// a value that is not a number gives the reading of silence.
inline double plainMeter(int meter, double normalised)
{
    const product::MeterIdentity& m = product::meters[meter];
    if (normalised != normalised) {
        return m.rest;
    }
    const double unit = normalised < 0.0 ? 0.0 : normalised > 1.0 ? 1.0 : normalised;
    return onMeterGrid(meter, m.minimum + unit * (m.maximum - m.minimum));
}

// The value in the meter's range, to two decimals, and its unit, cut to
// fit `capacity` units with the terminator; false if there is no room at all.
template <typename Char> bool meterText(int meter, double value, Char* text, std::size_t capacity)
{
    if (!text || capacity == 0) {
        return false;
    }
    const product::MeterIdentity& m = product::meters[meter];
    const double v = value != value ? m.rest : inMeterRange(meter, value);
    auto hundredths = static_cast<std::int64_t>(std::floor(std::fabs(v) * 100.0 + 0.5));
    char digits[32];
    std::size_t n = 0;
    if (v < 0.0 && hundredths > 0) {
        digits[n++] = '-';
    }
    char reversed[24];
    std::size_t r = 0;
    for (int place = 0; place < 3 || hundredths > 0; ++place) {
        reversed[r++] = static_cast<char>('0' + hundredths % 10);
        hundredths /= 10;
        if (place == 1) {
            reversed[r++] = '.';
        }
    }
    while (r > 0) {
        digits[n++] = reversed[--r];
    }
    digits[n++] = ' ';
    for (const char* u = m.unit; *u && n + 1 < sizeof digits; ++u) {
        digits[n++] = *u;
    }
    digits[n] = '\0';
    boundedCopy(text, digits, capacity - 1);
    return true;
}

} // namespace brinkwall
