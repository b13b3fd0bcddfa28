#pragma once

// Which frame loop processStereo runs: chosen once, when the library is
// loaded, from what the processor offers; tests may force either.

namespace brinkwall {

enum class LoopPath {
    sse2,         // the two-channel SSE2 loop everywhere
    wideBaseline, // clipped stretches through the wide kernel built for the baseline set (tests)
    wideAvx2,     // clipped stretches through the wide kernel built for AVX2
};

LoopPath activeLoopPath();

// For tests: run this path from now on, whatever the processor offers
// (wideAvx2 only where wide::avx2Usable()); chooseLoopPathAutomatically()
// goes back to the choice made at load.
void forceLoopPath(LoopPath path);
void chooseLoopPathAutomatically();

} // namespace brinkwall
