#pragma once

// The clip meters' pass over one channel of a block: how many output
// samples differ from the input one frame earlier, the largest output
// magnitude, and the largest input-over-output ratio among the samples that
// differ. Counts and maxima do not depend on the order the samples are
// taken in, so every build and every split of a block gives the same bits.
// Declarations only; the kernels live in translation units of their own
// (one compiled for AVX2), as the engine's wide kernel does.

#include <cmath>
#include <cstdint>

namespace brinkwall::meter {

struct ChannelTally {
    std::uint32_t changed = 0;
    double peak = 0.0;  // the largest |output|; not-a-number samples are skipped
    double ratio = 1.0; // the largest |input| / |output| of a changed sample, at least 1
};

// Internal to each translation unit: a copy compiled in the AVX2 kernel's
// unit must never be the one the linker hands to other code.
namespace {

// One pair, exactly: the reference every register of the kernels agrees
// with. A sample is changed when it differs in value from its input; a
// sample that is not a number, in or out, is never counted.
template <typename Sample> bool changedSample(Sample x, Sample y)
{
    return x == x && y == y && x != y;
}

// The larger of `ratio` and |x| / |y|, divided in double.
template <typename Sample> double largerRatio(double ratio, Sample x, Sample y)
{
    // Widened first: the magnitude of a double is the C library's own, no
    // inline overload that a unit could emit.
    const double q = std::fabs(static_cast<double>(x)) / std::fabs(static_cast<double>(y));
    return q > ratio ? q : ratio;
}

} // namespace

// Ratios beyond this read as the meter's top; the kernels may stop
// resolving them there.
inline constexpr double ratioCap = 1000.0;

// Tallies x[0..n) against y[0..n), x[i] being the input that y[i] follows,
// each pair as changedSample and largerRatio take it.
template <typename Sample>
using Kernel = void (*)(const Sample* x, const Sample* y, std::int32_t n, ChannelTally& tally);

void tallyBaseline(const float* x, const float* y, std::int32_t n, ChannelTally& tally);
void tallyBaseline(const double* x, const double* y, std::int32_t n, ChannelTally& tally);
void tallyAvx2(const float* x, const float* y, std::int32_t n, ChannelTally& tally);
void tallyAvx2(const double* x, const double* y, std::int32_t n, ChannelTally& tally);

// The kernels this processor runs, chosen once at load.
void tally(const float* x, const float* y, std::int32_t n, ChannelTally& tally);
void tally(const double* x, const double* y, std::int32_t n, ChannelTally& tally);

} // namespace brinkwall::meter
