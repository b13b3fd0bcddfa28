#pragma once

// The exact step frame by frame, as processStereoStepwise takes it, less
// three of its four divisions a frame: the jitter's quotients by their
// exact products (jitter_quotient.h) and both channels' output steps in one
// packed division. The branches stay branches, which the processor
// predicts on short blocks and on material whose side changes in a
// pattern. Reads both inputs of a frame before it writes either output, so
// any buffers may alias, as for the reference. Inlined whole (GCC for
// 32-bit x86 would otherwise reach the one-frame step through two calls
// and return its doubles through the x87 stack). Proved by FastLoop.*.

#include "audio_path.h"
#include "channel_clipper.h"
#include "jitter_quotient.h"
#include "sse2_loop.h"
#include "stereo_state.h"

#include <cstdint>

namespace brinkwall {

#if defined(BRINKWALL_SSE2)
namespace fast {

// What a frame emits before the output step, and the sample it is limited by.
struct Emission {
    double emitted;
    double x;
};

// ChannelClipper::processSample up to its output step, operation for
// operation, with the jitter's quotient given.
template <bool byOne>
BRINKWALL_ALWAYS_INLINE Emission clipSample(ChannelClipper& clipper, double x, std::int32_t rateMultiple,
                                            double quotient)
{
    const double g = 1.0 - quotient * jitterDepth;
    const double h = 1.0 - g;
    const double c = g * clipThreshold;
    double held = clipper.heldSample;
    if (clipper.clippedHigh) {
        held = held > x ? h * x + c : outputCeiling;
    }
    const bool high = x > clipThreshold;
    if (high) {
        x = h * held + c;
    }
    if (clipper.clippedLow) {
        held = x > held ? h * x - c : -outputCeiling;
    }
    const bool low = x < -clipThreshold;
    if (low) {
        x = h * held - c;
    }
    const double emitted = held;
    if (high || low) {
        double sum = x + x;
        if constexpr (!byOne) {
            for (std::int32_t i = 1; i < rateMultiple; ++i) {
                sum += x;
            }
            sum = sum / static_cast<double>(rateMultiple);
        }
        held = sum;
    } else {
        held = x;
    }
    clipper.heldSample = held;
    clipper.clippedHigh = high;
    clipper.clippedLow = low;
    return {emitted, x};
}

template <bool byOne, typename Sample>
BRINKWALL_AUDIO_PATH BRINKWALL_ALWAYS_INLINE void
stepExactly(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
            Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    ChannelClipper left = stereo.leftClipper, right = stereo.rightClipper;
    JitterSource leftJitter = stereo.leftJitter, rightJitter = stereo.rightJitter;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double l = static_cast<double>(inLeft[i]), r = static_cast<double>(inRight[i]);
        const Emission el =
            clipSample<byOne>(left, l, rateMultiple, jitterQuotient(static_cast<double>(leftJitter.state)));
        const Emission er =
            clipSample<byOne>(right, r, rateMultiple, jitterQuotient(static_cast<double>(rightJitter.state)));
        leftJitter.advance();
        rightJitter.advance();
        store(outLeft, outRight, i, limited(_mm_set_pd(er.emitted, el.emitted), _mm_set_pd(er.x, el.x)));
    }
    stereo.leftClipper = left;
    stereo.rightClipper = right;
    stereo.leftJitter = leftJitter;
    stereo.rightJitter = rightJitter;
}

// More frames, out of line: one call, a loop with its registers to itself.
template <bool byOne, typename Sample>
BRINKWALL_NOINLINE BRINKWALL_AUDIO_PATH void
stepFrames(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
           Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    stepExactly<byOne>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
}

// With a tally, the outputs are read back after (tally->readBack), from
// buffers the outputs are not on.
template <typename Sample, typename Tally = NoTally>
BRINKWALL_AUDIO_PATH BRINKWALL_ALWAYS_INLINE void
processStereoExact(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                   Sample* outRight, std::int32_t frames, std::int32_t rateMultiple,
                   [[maybe_unused]] Tally* tally = nullptr)
{
    if (frames == 1) {
        // One frame, the host's smallest block: no loop to set up.
        if (rateMultiple == 1) {
            stepExactly<true>(stereo, inLeft, inRight, outLeft, outRight, 1, 1);
        } else {
            stepExactly<false>(stereo, inLeft, inRight, outLeft, outRight, 1, rateMultiple);
        }
    } else if (rateMultiple == 1) {
        stepFrames<true>(stereo, inLeft, inRight, outLeft, outRight, frames, 1);
    } else {
        stepFrames<false>(stereo, inLeft, inRight, outLeft, outRight, frames, rateMultiple);
    }
    if constexpr (talliesOutput<Tally>) {
        tally->readBack(inLeft, inRight, outLeft, outRight, frames);
    }
}

} // namespace fast
#endif

} // namespace brinkwall
