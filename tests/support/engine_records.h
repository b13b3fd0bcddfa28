#pragma once

// The four records of one stereo instance, owned by a test, and their
// comparison bit for bit.

#include "engine/stereo_reference.h"
#include "support/bits.h"

namespace brinkwall::test {

struct Records {
    ChannelClipper leftClipper, rightClipper;
    JitterSource leftJitter, rightJitter;
    StereoRecords view() { return {leftClipper, rightClipper, leftJitter, rightJitter}; }
};

inline bool sameRecords(const Records& a, const Records& b)
{
    return bitsOf(a.leftClipper.heldSample) == bitsOf(b.leftClipper.heldSample) &&
           bitsOf(a.rightClipper.heldSample) == bitsOf(b.rightClipper.heldSample) &&
           a.leftClipper.clippedHigh == b.leftClipper.clippedHigh &&
           a.leftClipper.clippedLow == b.leftClipper.clippedLow &&
           a.rightClipper.clippedHigh == b.rightClipper.clippedHigh &&
           a.rightClipper.clippedLow == b.rightClipper.clippedLow &&
           a.leftJitter.state == b.leftJitter.state && a.rightJitter.state == b.rightJitter.state;
}

} // namespace brinkwall::test
