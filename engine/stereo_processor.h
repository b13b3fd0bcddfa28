#pragma once

// The frame loop the effect runs, bit for bit processStereoReference: the
// SSE2 loop, or where AVX2 runs, the wide path for densely clipping
// stretches; chosen once at load (loop_path.h).

#include "loop_path.h"
#include "sse2_loop.h"
#include "stereo_reference.h"
#include "wide_path.h"

#include <cstdint>

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

template <Divide divide, typename Sample>
void processStereoOnPath(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                         Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    switch (activeLoopPath()) {
    case LoopPath::wideAvx2:
        processStereoWide<divide, &wide::avx2Path>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                   rateMultiple);
        return;
    case LoopPath::wideBaseline:
        processStereoWide<divide, &wide::baselinePath>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                       rateMultiple);
        return;
    case LoopPath::sse2:
        break;
    }
    processStereo<divide, false>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
}

} // namespace fast
#endif

// True when two of the four buffers share memory without starting at the
// same sample. Exactly equal or disjoint buffers pair index i only with
// index i, which every frame reads before it writes; any other overlap makes
// the order of reads and writes across frames visible. Proved by
// FastLoop.EveryBufferLayoutGivesTheReferenceResult.
template <typename Sample>
bool buffersOverlapPartly(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                          const Sample* outRight, std::int32_t frames)
{
    const std::uintptr_t length = static_cast<std::uintptr_t>(frames) * sizeof(Sample);
    const std::uintptr_t starts[4] = {
        reinterpret_cast<std::uintptr_t>(inLeft), reinterpret_cast<std::uintptr_t>(inRight),
        reinterpret_cast<std::uintptr_t>(outLeft), reinterpret_cast<std::uintptr_t>(outRight)};
    for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
            // Two inputs may overlap any way they like: neither is written.
            if (b < 2 || starts[a] == starts[b]) {
                continue;
            }
            if (starts[a] < starts[b] + length && starts[b] < starts[a] + length) {
                return true;
            }
        }
    }
    return false;
}

// Blocks shorter than this take the exact step frame by frame: either fast
// loop costs more to set up than it saves on them.
inline constexpr std::int32_t fewFrames = 3;

// One block through both channels, bit for bit processStereoReference;
// rateMultiple is 1..16, as rateMultipleFor gives it.
template <typename Sample>
void processStereo(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                   Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    if (frames <= 0) {
        return;
    }
#if defined(BRINKWALL_SSE2)
    if (frames < fewFrames) {
        processStereoStepwise(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
        return;
    }
    // No host does this, but the result must not depend on how we batch frames.
    if (buffersOverlapPartly<Sample>(inLeft, inRight, outLeft, outRight, frames)) {
        processStereoReference(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
        return;
    }
    if (rateMultiple == 1) {
        fast::processStereoOnPath<fast::Divide::byOne>(stereo, inLeft, inRight, outLeft, outRight, frames, 1);
    } else if ((rateMultiple & (rateMultiple - 1)) == 0) {
        fast::processStereoOnPath<fast::Divide::byPowerOfTwo>(stereo, inLeft, inRight, outLeft, outRight,
                                                              frames, rateMultiple);
    } else {
        fast::processStereoOnPath<fast::Divide::byAny>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                       rateMultiple);
    }
#else
    processStereoReference(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
#endif
}

} // namespace brinkwall
