#pragma once

// What a block's loops can tell about the output they write, from values
// they hold anyway: how many output samples differ from the input one
// frame earlier, the largest input-over-output ratio among those, and the
// largest output magnitude. The clip meters give them meaning; the engine
// only counts. Loops given NoTally count nothing and compile as before.
//
// Every sample is taken in double: a float widens exactly, so two floats
// differ exactly when their doubles do. A sample that is not a number, in
// or out, is never counted and never a peak.

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace brinkwall {

struct OutputTally {
    // The inputs one frame before the block's first, left and right: what
    // its first outputs are compared with.
    double before[2] = {0.0, 0.0};
    std::uint32_t changed = 0;
    double peak = 0.0;  // the largest |output|
    double ratio = 1.0; // the largest |input| / |output| of a changed sample, at least 1

    // Outputs written where no register held them (the clipping tiles):
    // read back from the buffers, which the outputs did not overwrite. A
    // tally of the product layer's may read them faster.
    template <typename Sample>
    void readBack(const Sample* inLeft, const Sample* inRight, const Sample* outLeft, const Sample* outRight,
                  std::int32_t n);
};

// The tally of loops that keep none.
struct NoTally {};

template <typename Tally> inline constexpr bool talliesOutput = std::is_base_of_v<OutputTally, Tally>;

// Ratios at and beyond this need not be resolved: the loops' register test
// may pass them all to the exact one.
inline constexpr double resolvedRatio = 1000.0;

// The limit of the loops' register test for the ratio, never under 1: a
// sample whose |x| exceeds limit * |y| may beat the largest ratio. At 1 the
// test is exact (no product rounds); above, the limit sits 2^-16 below the
// largest, far wider than the product's rounding, so no sample whose ratio
// beats the largest is ever passed over. Unchanged samples (|x| = |y|)
// and those that are not a number never pass.
inline double ratioTestLimit(double ratio)
{
    const double below = (ratio < resolvedRatio ? ratio : resolvedRatio) * (1.0 - 0x1p-16);
    return below > 1.0 ? below : 1.0;
}

// One pair exactly: y the output, x the input one frame before it. The
// ratio alone, for a pair the register test passed.
inline void tallyRatio(OutputTally& tally, double x, double y)
{
    if (x == x && y == y && x != y) {
        const double q = std::fabs(x) / std::fabs(y);
        tally.ratio = q > tally.ratio ? q : tally.ratio;
    }
}

// One pair exactly, all but the peak.
inline void tallyChange(OutputTally& tally, double x, double y)
{
    if (x == x && y == y && x != y) {
        ++tally.changed;
        const double q = std::fabs(x) / std::fabs(y);
        tally.ratio = q > tally.ratio ? q : tally.ratio;
    }
}

// One pair exactly, everything: the steps that take a frame at a time.
inline void tallyPair(OutputTally& tally, double x, double y)
{
    const double ay = std::fabs(y);
    tally.peak = ay > tally.peak ? ay : tally.peak;
    if (x == x && y == y && x != y) {
        ++tally.changed;
        const double q = std::fabs(x) / ay;
        tally.ratio = q > tally.ratio ? q : tally.ratio;
    }
}

// A tally kept in locals by the loops that take a frame at a time, which
// divide only where the ratio test passes.
struct StepTally {
    OutputTally t;
    double limit;

    explicit StepTally(const OutputTally& from) : t(from), limit(ratioTestLimit(from.ratio)) {}

    void add(double x, double y)
    {
        const double ay = std::fabs(y);
        t.peak = ay > t.peak ? ay : t.peak;
        if (x == x && y == y && x != y) {
            ++t.changed;
            if (std::fabs(x) > limit * ay) {
                const double q = std::fabs(x) / ay;
                if (q > t.ratio) {
                    t.ratio = q;
                    limit = ratioTestLimit(q);
                }
            }
        }
    }
};

// The sample as the host receives it, widened back: what the tally takes.
template <typename Sample> double asWritten(double v)
{
    return static_cast<double>(static_cast<Sample>(v));
}

template <typename Sample>
void OutputTally::readBack(const Sample* inLeft, const Sample* inRight, const Sample* outLeft,
                           const Sample* outRight, std::int32_t n)
{
    for (std::int32_t k = 0; k < n; ++k) {
        tallyPair(*this, before[0], static_cast<double>(outLeft[k]));
        tallyPair(*this, before[1], static_cast<double>(outRight[k]));
        before[0] = static_cast<double>(inLeft[k]);
        before[1] = static_cast<double>(inRight[k]);
    }
}

} // namespace brinkwall
