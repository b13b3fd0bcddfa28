#pragma once

// The frame loop the effect runs, bit for bit processStereoReference: the
// SSE2 loop, or where AVX2 runs, the wide path for densely clipping
// stretches; chosen once at load (loop_path.h).

#include "audio_path.h"
#include "exact_step.h"
#include "loop_path.h"
#include "sse2_loop.h"
#include "stereo_reference.h"
#include "wide_path.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

template <Divide divide, typename Sample, typename Tally>
void processStereoOnPath(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                         Sample* outRight, std::int32_t frames, std::int32_t rateMultiple, Tally* tally)
{
    switch (activeLoopPath()) {
    case LoopPath::wideAvx2:
        processStereoWide<divide, &wide::avx2Path>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                   rateMultiple, tally);
        return;
    case LoopPath::wideBaseline:
        processStereoWide<divide, &wide::baselinePath>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                       rateMultiple, tally);
        return;
    case LoopPath::sse2:
        break;
    }
    processStereoNarrow<divide>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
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

// True when an output shares memory with an input.
template <typename Sample>
bool outputsOverInputs(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                       const Sample* outRight, std::int32_t frames)
{
    const std::uintptr_t length = static_cast<std::uintptr_t>(frames) * sizeof(Sample);
    const auto overlap = [&](const Sample* a, const Sample* b) {
        const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
        return x < y + length && y < x + length;
    };
    return overlap(outLeft, inLeft) || overlap(outLeft, inRight) || overlap(outRight, inLeft) ||
           overlap(outRight, inRight);
}

// How many frames in a row may have all their inputs read before any of
// their outputs is written and still give the frame-by-frame result. An
// output that starts d samples ahead of an input makes a frame read the cell
// the frame d before wrote, so d at most (at least 1: a cell a part of a
// sample ahead is the next frame's); an output level with or behind every
// input writes only cells already read, so any number. A layer that keeps a
// stretch's input before processing it takes stretches no longer than this.
// Proved by FastLoop.StretchesReadBeforeWrittenGiveTheReferenceResult.
template <typename Sample>
std::uintptr_t framesReadBeforeWritten(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                                       const Sample* outRight)
{
    std::uintptr_t most = UINTPTR_MAX;
    for (const Sample* out : {outLeft, outRight}) {
        for (const Sample* in : {inLeft, inRight}) {
            const auto o = reinterpret_cast<std::uintptr_t>(out);
            const auto i = reinterpret_cast<std::uintptr_t>(in);
            if (o > i) {
                const std::uintptr_t ahead = (o - i) / sizeof(Sample);
                const std::uintptr_t n = ahead > 1 ? ahead : 1;
                most = n < most ? n : most;
            }
        }
    }
    return most;
}

// Blocks shorter than fewFrames take the exact step frame by frame: either
// fast loop costs more to set up than it saves on them, quiet or not; up to
// fast::exactBlock, those with clipping work in their first shortBlock
// frames do (and the wide path steps the rest of a shorter block from its
// first frame with work).
inline constexpr std::int32_t fewFrames = 16;
inline constexpr std::int32_t shortBlock = 32;

#if defined(BRINKWALL_SSE2)
// A block of fewFrames frames or more, bit for bit processStereoReference.
template <typename Sample, typename Tally>
BRINKWALL_NOINLINE BRINKWALL_AUDIO_PATH void
processStereoBlock(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                   Sample* outRight, std::int32_t frames, std::int32_t rateMultiple, Tally* tally);
#endif

// One block through both channels, bit for bit processStereoReference;
// rateMultiple is 1..16, as rateMultipleFor gives it. A short block with
// clipping work takes the exact step (exact_step.h), whose branches the
// processor predicts: either loop's set-up (the wide kernels' tiles, the
// SSE2 loop's masks) costs more. It keeps the reference's order of reads
// and writes, so any layout may take it. Inline, so such a block pays no
// call.
//
// With an OutputTally, every output is tallied against the input one frame
// before it (tally->before for the first), and tally->before ends holding
// the last frame's inputs: the loops hand over what the clip meters read,
// from the values they hold (the exact step's outputs are read back). A
// tally needs outputs that are not on an input (the metered instance keeps
// such inputs first). Without (NoTally), nothing of it is compiled.
template <typename Sample, typename Tally = NoTally>
BRINKWALL_AUDIO_PATH inline void processStereo(StereoState& stereo, const Sample* inLeft,
                                               const Sample* inRight, Sample* outLeft, Sample* outRight,
                                               std::int32_t frames, std::int32_t rateMultiple,
                                               [[maybe_unused]] Tally* tally = nullptr)
{
    if (frames <= 0) {
        return;
    }
#if defined(BRINKWALL_SSE2)
    if constexpr (talliesOutput<Tally> && sizeof(Sample) == sizeof(float)) {
        // After a block of doubles the inputs before this block's first
        // frame may be no floats: its outputs, the held doubles narrowed,
        // then differ from them where the loops, which compare the doubles
        // they compute, see none. The first frame takes the step that
        // tallies what it writes.
        const auto isFloat = [](double v) {
            const double size = v < 0.0 ? -v : v;
            return size <= FLT_MAX ? static_cast<double>(static_cast<float>(v)) == v : size == HUGE_VAL;
        };
        if (!isFloat(tally->before[0]) || !isFloat(tally->before[1])) {
            processStereoStepwise(stereo, inLeft, inRight, outLeft, outRight, 1, rateMultiple, tally);
            processStereo(stereo, inLeft + 1, inRight + 1, outLeft + 1, outRight + 1, frames - 1,
                          rateMultiple, tally);
            return;
        }
    }
    if (frames < fewFrames ||
        (frames < fast::exactBlock &&
         fast::clipWork(stereo, inLeft, inRight, frames < shortBlock ? frames : shortBlock))) {
#if defined(__i386__) || defined(_M_IX86) || defined(_WIN64)
        // With eight vector registers the exact step's loop spills what
        // the straightforward one keeps, and on 64-bit Windows its call
        // saves and restores the ten vector registers the callee owns
        // there: either costs more than its divisions save on a few
        // frames (measured: bench/speed_table).
        if (frames > 1 && frames < fewFrames) {
            processStereoStepwise(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
            return;
        }
#endif
        fast::processStereoExact(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
        return;
    }
    processStereoBlock(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
#else
    processStereoReference(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
#endif
}

#if defined(BRINKWALL_SSE2)
template <typename Sample, typename Tally>
BRINKWALL_NOINLINE BRINKWALL_AUDIO_PATH void
processStereoBlock(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                   Sample* outRight, std::int32_t frames, std::int32_t rateMultiple, Tally* tally)
{
    // No host does this, but the result must not depend on how we batch frames.
    // A tally reads inputs back after outputs are written: with one, any
    // output on an input takes the reference too.
    if (buffersOverlapPartly<Sample>(inLeft, inRight, outLeft, outRight, frames) ||
        (talliesOutput<Tally> && outputsOverInputs(inLeft, inRight, outLeft, outRight, frames))) {
        processStereoReference(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple, tally);
        return;
    }
    if (rateMultiple == 1) {
        fast::processStereoOnPath<fast::Divide::byOne>(stereo, inLeft, inRight, outLeft, outRight, frames, 1,
                                                       tally);
    } else if ((rateMultiple & (rateMultiple - 1)) == 0) {
        fast::processStereoOnPath<fast::Divide::byPowerOfTwo>(stereo, inLeft, inRight, outLeft, outRight,
                                                              frames, rateMultiple, tally);
    } else {
        fast::processStereoOnPath<fast::Divide::byAny>(stereo, inLeft, inRight, outLeft, outRight, frames,
                                                       rateMultiple, tally);
    }
}
#endif

} // namespace brinkwall
