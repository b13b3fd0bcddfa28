#pragma once

// Levels as the renderer states them: decibels of a linear level, and the
// plug-in's output ceiling, as a level and as text, from the engine's own
// constant.

#include "engine/channel_clipper.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace brinkwall::render {

// Linear to dB; 0 (and anything not above it) is -infinity.
inline double toDecibels(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

// The plug-in's sample ceiling in dBFS.
inline double ceilingDecibels()
{
    return toDecibels(outputCeiling);
}

// The ceiling as a linear level, the shortest text that reads back as it.
inline std::string ceilingText()
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, outputCeiling);
    return std::string(text, written.ptr);
}

} // namespace brinkwall::render
