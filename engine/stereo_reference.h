#pragma once

#include "output_tally.h"
#include "stereo_state.h"

#include <cstdint>

namespace brinkwall {

// The readable definition of one block through both channels, frame by frame
// and step by step; the fast loop must equal it bit for bit. Sample is float
// or double; all arithmetic is double either way. Both inputs of a frame are
// read before either output is written, so the buffers may alias (in place,
// or all four the same). With a tally, every output is tallied against the
// input one frame before it.
template <typename Sample, typename Tally = NoTally>
void processStereoReference(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                            Sample* outRight, std::int32_t frames, std::int32_t rateMultiple,
                            [[maybe_unused]] Tally* tally = nullptr)
{
    [[maybe_unused]] StepTally t{OutputTally{}};
    if constexpr (talliesOutput<Tally>) {
        t = StepTally{*tally};
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        const double left = static_cast<double>(inLeft[i]);
        const double right = static_cast<double>(inRight[i]);
        const double leftOut = stereo.leftClipper.processSample(left, rateMultiple, stereo.leftJitter.state);
        const double rightOut =
            stereo.rightClipper.processSample(right, rateMultiple, stereo.rightJitter.state);
        stereo.leftJitter.advance();
        stereo.rightJitter.advance();
        outLeft[i] = static_cast<Sample>(leftOut);
        outRight[i] = static_cast<Sample>(rightOut);
        if constexpr (talliesOutput<Tally>) {
            t.add(t.t.before[0], asWritten<Sample>(leftOut));
            t.add(t.t.before[1], asWritten<Sample>(rightOut));
            t.t.before[0] = left;
            t.t.before[1] = right;
        }
    }
    if constexpr (talliesOutput<Tally>) {
        static_cast<OutputTally&>(*tally) = t.t;
    }
}

// The same steps with the four parts of the state copied into locals for the block, so
// they stay in registers (through the references every frame would store
// and reload them). For a few frames this costs less than setting up either
// fast loop, and it reads and writes in the reference's order, so any
// buffers may alias. A tally is kept in locals too.
template <typename Sample, typename Tally = NoTally>
void processStereoStepwise(StereoState& stereo, const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                           Sample* outRight, std::int32_t frames, std::int32_t rateMultiple,
                           [[maybe_unused]] Tally* tally = nullptr)
{
    ChannelClipper left = stereo.leftClipper, right = stereo.rightClipper;
    JitterSource leftJitter = stereo.leftJitter, rightJitter = stereo.rightJitter;
    [[maybe_unused]] StepTally t{OutputTally{}};
    if constexpr (talliesOutput<Tally>) {
        t = StepTally{*tally};
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        const double x = static_cast<double>(inLeft[i]), y = static_cast<double>(inRight[i]);
        const double l = left.processSample(x, rateMultiple, leftJitter.state);
        const double r = right.processSample(y, rateMultiple, rightJitter.state);
        leftJitter.advance();
        rightJitter.advance();
        outLeft[i] = static_cast<Sample>(l);
        outRight[i] = static_cast<Sample>(r);
        if constexpr (talliesOutput<Tally>) {
            t.add(t.t.before[0], asWritten<Sample>(l));
            t.add(t.t.before[1], asWritten<Sample>(r));
            t.t.before[0] = x;
            t.t.before[1] = y;
        }
    }
    if constexpr (talliesOutput<Tally>) {
        static_cast<OutputTally&>(*tally) = t.t;
    }
    stereo.leftClipper = left;
    stereo.rightClipper = right;
    stereo.leftJitter = leftJitter;
    stereo.rightJitter = rightJitter;
}

} // namespace brinkwall
