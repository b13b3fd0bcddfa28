#pragma once

#include "channel_clipper.h"
#include "jitter_source.h"

#include <cstdint>
#include <cstring>

namespace brinkwall {

// Everything one stereo instance carries from frame to frame: a clipper and
// a jitter source per channel. The block loops work on it in place, so the
// owner keeps it across blocks and across both sample types.
struct StereoState {
    ChannelClipper leftClipper;
    ChannelClipper rightClipper;
    JitterSource leftJitter;
    JitterSource rightJitter;
};

// Equal bit for bit: the held samples compared as bits, so a NaN equals the
// same NaN and 0.0 differs from -0.0, as the output would.
inline bool operator==(const StereoState& a, const StereoState& b)
{
    const auto sameClipper = [](const ChannelClipper& x, const ChannelClipper& y) {
        std::uint64_t xb, yb;
        std::memcpy(&xb, &x.heldSample, sizeof xb);
        std::memcpy(&yb, &y.heldSample, sizeof yb);
        return xb == yb && x.clippedHigh == y.clippedHigh && x.clippedLow == y.clippedLow;
    };
    return sameClipper(a.leftClipper, b.leftClipper) && sameClipper(a.rightClipper, b.rightClipper) &&
           a.leftJitter.state == b.leftJitter.state && a.rightJitter.state == b.rightJitter.state;
}

inline bool operator!=(const StereoState& a, const StereoState& b)
{
    return !(a == b);
}

} // namespace brinkwall
