#pragma once

// Which frame loop processStereo runs: chosen once, when the library is
// loaded, from what the processor offers; tests may force either.

#include <atomic>

namespace brinkwall {

enum class LoopPath {
    sse2,         // the two-channel SSE2 loop everywhere
    wideBaseline, // clipped stretches through the wide kernel built for the baseline set (tests)
    wideAvx2,     // clipped stretches through the wide kernel built for AVX2
};

namespace loop_path_detail {
// The path in force: zero (the SSE2 loop, which runs everywhere) until the
// choice made at load is stored.
extern std::atomic<int> current;
} // namespace loop_path_detail

// Read once per block, inline: a call here costs a small block more.
inline LoopPath activeLoopPath()
{
    return static_cast<LoopPath>(loop_path_detail::current.load(std::memory_order_relaxed));
}

// For tests: run this path from now on, whatever the processor offers
// (wideAvx2 only where wide::avx2Usable()); chooseLoopPathAutomatically()
// goes back to the choice made at load.
void forceLoopPath(LoopPath path);
void chooseLoopPathAutomatically();

} // namespace brinkwall
