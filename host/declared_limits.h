#pragma once

// The most of anything a plug-in declares that this host loops over or
// makes room for. A plug-in that declares more is refused when it is
// opened, its count named: no plug-in needs more, and a count read as
// billions would loop that long, or ask for that much memory, before
// the first block. (LADSPA keeps its own, smaller table bounds.)

#include <cstdint>

namespace brinkwall::host {

// Parameters of one instance, plug-ins in one library, classes in one
// factory.
inline constexpr std::uint64_t mostListed = 1u << 20;
// Audio ports or buses each way.
inline constexpr std::uint64_t mostBuses = 64;
// Audio channels each way, every bus together (as VST 2.4's 64).
inline constexpr std::uint64_t mostChannels = 64;

} // namespace brinkwall::host
