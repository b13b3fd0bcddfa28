#pragma once

// The wide formulation of the clip loop for stretches that clip: one
// channel at a time, many frames per register. Declarations only; the
// kernels live in translation units of their own (one compiled for AVX2),
// so no inline code is shared between instruction sets.

#include <cstdint>

namespace brinkwall::wide {

// The part of a channel's record the kernel carries: the held sample and
// which side the previous frame clipped on (+1 high, -1 low, 0 neither).
struct ChannelState {
    double held;
    std::int32_t pending;
};

// Frames longest handed to a kernel at once; bounds its scratch.
inline constexpr std::int32_t tileFrames = 256;

// Extra elements a kernel may read before and after x[0..n) and after
// jitter[0..n): the caller's scratch has them.
inline constexpr std::int32_t padFrames = 8;

// Clips x[0..n) into y[0..n) with one jitter state per frame, bit for bit
// as ChannelClipper::processSample, n <= tileFrames. Returns the frames
// done; fewer than n only at a frame the exact per-frame step must take (a
// clip straight into the other side, or a first clip after a held value
// beyond the threshold set from outside), which the caller steps and then
// calls again after. Reads x[-1] and x[n..n + padFrames) and jitter up to
// padFrames past n, but uses none of them; writes y[0..done) alone.
using Kernel = std::int32_t (*)(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                                std::int32_t rateMultiple, ChannelState& state);

// The same source compiled for AVX2, and for the baseline instruction set
// (so the formulation is tested on any machine).
std::int32_t clipAvx2(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                      std::int32_t rateMultiple, ChannelState& state);
std::int32_t clipBaseline(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                          std::int32_t rateMultiple, ChannelState& state);

// Whether this processor and system run AVX2 code (CPUID and XGETBV, read once).
bool avx2Usable();

} // namespace brinkwall::wide
