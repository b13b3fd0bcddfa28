#pragma once

// The wide formulation of the clip loop for stretches that clip: one
// channel at a time, many frames per register. Declarations only; the
// kernels live in translation units of their own (one compiled for AVX2),
// so no inline code is shared between instruction sets. Proved by
// WideKernel.* (with two flawed copies that must fail) and, for the shared
// code, by avx2_object_shares_nothing.

#include "engine/output_tally.h"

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
// clip that leaves both flags set, or a first clip after a held value
// beyond the threshold set from outside), which the caller steps and then
// calls again after. Reads x[-1] and x[n..n + padFrames) and jitter up to
// padFrames past n, but uses none of them; writes y[0..done) alone.
using Kernel = std::int32_t (*)(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                                std::int32_t rateMultiple, ChannelState& state);

// The lane kernel: a tile of both channels cut at frames where the record
// follows from the input alone, the stretches run side by side, one per
// lane of a register, each lane the exact step with blends for branches.
// Only for tiles whose inputs and entering held values lie within
// +-laneBound (NaN and infinities not), which keeps every held value a
// clip high leaves positive and never sets both flags (RestartRule.*).
inline constexpr std::int32_t laneTileFrames = 256;
inline constexpr double laneBound = 8.0;
inline constexpr std::int32_t mostLanes = 4;

// Where each lane of a channel starts, and what the caller decides by;
// filled by a path's plan, the jitter by the caller.
struct LanePlan {
    std::int32_t start[2][mostLanes];   // lane 0 at 0; a lane with no start found at n
    std::uint32_t jitter[2][mostLanes]; // each lane's jitter state at its start
    std::int32_t iterations;            // frames every lane runs: the longest stretch
    bool bounded;                       // every input within +-laneBound
};

// Plans a tile x[c][0..n) (scratch, with padFrames before and n + padFrames
// after, zeros) for the path's lanes; the records' held values are checked
// by the caller.
using LanePlanner = void (*)(const double* left, const double* right, std::int32_t n, LanePlan& plan);

// Runs the plan: y[c][0..n) exactly as the step frame by frame; y has room
// for n + plan.iterations + padFrames. Reads x up to the same.
using LaneRunner = void (*)(const double* left, const double* right, double* outLeft, double* outRight,
                            std::int32_t n, std::int32_t rateMultiple, const LanePlan& plan,
                            ChannelState& leftState, ChannelState& rightState);

// Quiet frames of both channels from frame i on (nothing pending, nothing
// beyond the threshold), a register of frames at a time, bit for bit as the
// exact step: each frame emits the sample before it, limited by the step to
// its own. held[0] and held[1] are the left and right samples before frame
// i, and after the last frame taken on return. Returns the first frame not
// taken: the first register with a sample beyond the threshold, or the last
// few frames, which are left to the caller. Reads a register's four inputs
// before it writes, so the buffers may be the same or disjoint.
template <typename Sample>
using QuietRun = std::int32_t (*)(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                  Sample* outRight, std::int32_t i, std::int32_t frames, double held[2]);

// The same, tallying every output it writes: held[] are then the inputs
// before frame i, as a quiet frame leaves them.
template <typename Sample>
using TalliedQuietRun = std::int32_t (*)(const Sample* inLeft, const Sample* inRight, Sample* outLeft,
                                         Sample* outRight, std::int32_t i, std::int32_t frames,
                                         double held[2], OutputTally& tally);

// The kernel and the quiet run of one instruction set.
struct Path {
    Kernel clip;
    QuietRun<float> quietFloats;
    QuietRun<double> quietDoubles;
    LanePlanner plan;
    LaneRunner lanes;
    std::int32_t laneCount; // 0: no lanes
    TalliedQuietRun<float> talliedFloats;
    TalliedQuietRun<double> talliedDoubles;

    QuietRun<float> quiet(const float*) const { return quietFloats; }
    QuietRun<double> quiet(const double*) const { return quietDoubles; }
    TalliedQuietRun<float> tallied(const float*) const { return talliedFloats; }
    TalliedQuietRun<double> tallied(const double*) const { return talliedDoubles; }
};

// The same source compiled for AVX2, and for the baseline instruction set
// (so the formulation is tested on any machine).
std::int32_t clipAvx2(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                      std::int32_t rateMultiple, ChannelState& state);
std::int32_t clipBaseline(const double* x, const std::uint32_t* jitter, double* y, std::int32_t n,
                          std::int32_t rateMultiple, ChannelState& state);
std::int32_t quietAvx2(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                       std::int32_t i, std::int32_t frames, double held[2]);
std::int32_t quietAvx2(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                       std::int32_t i, std::int32_t frames, double held[2]);
std::int32_t quietBaseline(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           std::int32_t i, std::int32_t frames, double held[2]);
std::int32_t quietBaseline(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                           std::int32_t i, std::int32_t frames, double held[2]);
std::int32_t quietTalliedAvx2(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                              std::int32_t i, std::int32_t frames, double held[2], OutputTally& tally);
std::int32_t quietTalliedAvx2(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                              std::int32_t i, std::int32_t frames, double held[2], OutputTally& tally);
std::int32_t quietTalliedBaseline(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  std::int32_t i, std::int32_t frames, double held[2], OutputTally& tally);
std::int32_t quietTalliedBaseline(const double* inLeft, const double* inRight, double* outLeft,
                                  double* outRight, std::int32_t i, std::int32_t frames, double held[2],
                                  OutputTally& tally);
void planAvx2(const double* left, const double* right, std::int32_t n, LanePlan& plan);
void planBaseline(const double* left, const double* right, std::int32_t n, LanePlan& plan);
void lanesAvx2(const double* left, const double* right, double* outLeft, double* outRight, std::int32_t n,
               std::int32_t rateMultiple, const LanePlan& plan, ChannelState& leftState,
               ChannelState& rightState);
void lanesBaseline(const double* left, const double* right, double* outLeft, double* outRight, std::int32_t n,
                   std::int32_t rateMultiple, const LanePlan& plan, ChannelState& leftState,
                   ChannelState& rightState);

// A path's quiet runs as a type, for loops that take them at compile time.
template <const Path* path> struct QuietRunsOf {
    template <typename Sample>
    static std::int32_t run(const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
                            std::int32_t i, std::int32_t frames, double held[2])
    {
        return path->quiet(inLeft)(inLeft, inRight, outLeft, outRight, i, frames, held);
    }
    template <typename Sample>
    static std::int32_t run(const Sample* inLeft, const Sample* inRight, Sample* outLeft, Sample* outRight,
                            std::int32_t i, std::int32_t frames, double held[2], OutputTally& tally)
    {
        return path->tallied(inLeft)(inLeft, inRight, outLeft, outRight, i, frames, held, tally);
    }
};

inline constexpr Path avx2Path{clipAvx2,  quietAvx2, quietAvx2,        planAvx2,
                               lanesAvx2, 4,         quietTalliedAvx2, quietTalliedAvx2};
inline constexpr Path baselinePath{clipBaseline,         quietBaseline,       quietBaseline,
                                   planBaseline,         lanesBaseline,       2,
                                   quietTalliedBaseline, quietTalliedBaseline};

// Whether this processor and system run AVX2 code (CPUID and XGETBV, read once).
bool avx2Usable();

} // namespace brinkwall::wide
