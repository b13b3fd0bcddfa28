#pragma once

#include "channel_clipper.h"
#include "jitter_source.h"

#include <cstdint>

namespace brinkwall {

// The four records one stereo instance owns; the processor works on them in
// place, so the owner keeps its state across blocks and across both sample
// types. Passed by reference: copied by value, its four pointers go through
// the stack in a way that stalls every call.
struct StereoRecords {
    ChannelClipper& leftClipper;
    ChannelClipper& rightClipper;
    JitterSource& leftJitter;
    JitterSource& rightJitter;
};

// The readable definition of one block through both channels, frame by frame
// and step by step; the fast loop must equal it bit for bit. Sample is float
// or double; all arithmetic is double either way. Both inputs of a frame are
// read before either output is written, so the buffers may alias (in place,
// or all four the same).
template <typename Sample>
void processStereoReference(const StereoRecords& records, const Sample* inLeft, const Sample* inRight,
                            Sample* outLeft, Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    for (std::int32_t i = 0; i < frames; ++i) {
        const double left = static_cast<double>(inLeft[i]);
        const double right = static_cast<double>(inRight[i]);
        const double leftOut =
            records.leftClipper.processSample(left, rateMultiple, records.leftJitter.state);
        const double rightOut =
            records.rightClipper.processSample(right, rateMultiple, records.rightJitter.state);
        records.leftJitter.advance();
        records.rightJitter.advance();
        outLeft[i] = static_cast<Sample>(leftOut);
        outRight[i] = static_cast<Sample>(rightOut);
    }
}

// The same steps with the four records copied into locals for the block, so
// they stay in registers (through the references every frame would store
// and reload them). For a few frames this costs less than setting up either
// fast loop, and it reads and writes in the reference's order, so any
// buffers may alias.
template <typename Sample>
void processStereoStepwise(const StereoRecords& records, const Sample* inLeft, const Sample* inRight,
                           Sample* outLeft, Sample* outRight, std::int32_t frames, std::int32_t rateMultiple)
{
    ChannelClipper left = records.leftClipper, right = records.rightClipper;
    JitterSource leftJitter = records.leftJitter, rightJitter = records.rightJitter;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double l = left.processSample(static_cast<double>(inLeft[i]), rateMultiple, leftJitter.state);
        const double r =
            right.processSample(static_cast<double>(inRight[i]), rateMultiple, rightJitter.state);
        leftJitter.advance();
        rightJitter.advance();
        outLeft[i] = static_cast<Sample>(l);
        outRight[i] = static_cast<Sample>(r);
    }
    records.leftClipper = left;
    records.rightClipper = right;
    records.leftJitter = leftJitter;
    records.rightJitter = rightJitter;
}

} // namespace brinkwall
