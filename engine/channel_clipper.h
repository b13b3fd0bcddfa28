#pragma once

#include <cmath>
#include <cstdint>

// Inlined whatever the compiler's budget says.
#if defined(__GNUC__)
#define BRINKWALL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define BRINKWALL_ALWAYS_INLINE inline
#endif

namespace brinkwall {

// Every constant is used exactly as written; changing a digit changes the
// output bits on every target.
inline constexpr double clipThreshold = 0.9085097;
inline constexpr double jitterDepth = 0.076;
inline constexpr double jitterDivisor = 4294967295.0;
inline constexpr double outputCeiling = 0.94;
inline constexpr double stepFactor = 1.3986013;

// Clipping state of one channel.
//
//   heldSample   the sample held back one frame so the next sample can rewrite
//                it before it leaves; after a clipped frame it holds the
//                clipped sample scaled by (rateMultiple + 1) / rateMultiple,
//                which is only ever compared with, never emitted.
//   clippedHigh  the previous frame's new sample was clipped at +threshold.
//   clippedLow   the previous frame's new sample was clipped at -threshold.
//
// All three change only in processSample. Comparisons are written so that a
// NaN on either side makes them false.
struct ChannelClipper {
    double heldSample = 0.0;
    bool clippedHigh = false;
    bool clippedLow = false;

    // Always inlined: on 32-bit x86 a double returned from a call passes
    // through the x87 stack, which quiets a signalling NaN.
    BRINKWALL_ALWAYS_INLINE double processSample(double x, std::int32_t rateMultiple, std::uint32_t jitter)
    {
        const double g = 1.0 - (static_cast<double>(jitter) / jitterDivisor) * jitterDepth;
        const double h = 1.0 - g;
        const double c = g * clipThreshold;

        if (clippedHigh) {
            heldSample = heldSample > x ? h * x + c : outputCeiling;
        }
        clippedHigh = false;
        if (x > clipThreshold) {
            clippedHigh = true;
            x = h * heldSample + c;
        }

        if (clippedLow) {
            heldSample = x > heldSample ? h * x - c : -outputCeiling;
        }
        clippedLow = false;
        if (x < -clipThreshold) {
            clippedLow = true;
            x = h * heldSample - c;
        }

        const double emitted = heldSample;

        const double s = std::fabs(emitted - x);
        const double step = s > 0.0 ? s : 0.0;

        if (clippedHigh || clippedLow) {
            double sum = x;
            for (std::int32_t i = 0; i < rateMultiple; ++i) {
                sum += x;
            }
            heldSample = sum / static_cast<double>(rateMultiple);
        } else {
            heldSample = x;
        }

        const double limit = outputCeiling / (step * stepFactor + 1.0);
        double r = limit < emitted ? limit : emitted;
        r = -limit > r ? -limit : r;
        return r;
    }
};

} // namespace brinkwall
