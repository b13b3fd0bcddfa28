#pragma once

// Stereo test material, the engine's answer for it, block-by-block rendering
// through any plug-in format, and a bit-for-bit comparison.

#include "engine/rate_multiple.h"
#include "support/bits.h"
#include "support/engine_reference.h"
#include "support/host_float_modes.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace brinkwall::test {

template <typename Sample> struct Stereo {
    std::vector<Sample> left, right;
    explicit Stereo(std::size_t frames) : left(frames), right(frames) {}
    Stereo(std::size_t frames, std::uint64_t seed)
    {
        TestSignal signal(seed);
        for (std::size_t i = 0; i < frames; ++i) {
            left.push_back(static_cast<Sample>(signal.next()));
            right.push_back(static_cast<Sample>(signal.next()));
        }
    }
};

template <typename Sample>
void expectSame(const Stereo<Sample>& actual, const Stereo<Sample>& expected, const std::string& what)
{
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for (std::size_t i = 0; i < actual.left.size(); ++i) {
        ASSERT_EQ(bitsOf(actual.left[i]), bitsOf(expected.left[i])) << what << ", frame " << i;
        ASSERT_EQ(bitsOf(actual.right[i]), bitsOf(expected.right[i])) << what << ", frame " << i;
    }
}

// What an instance made from the first seeds must emit.
template <typename Sample> Stereo<Sample> engineOutput(const Stereo<Sample>& in, std::int32_t rateMultiple)
{
    Stereo<Sample> out(in.left.size());
    EngineReference reference;
    reference.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                      static_cast<std::int32_t>(in.left.size()), rateMultiple);
    return out;
}

// Runs `in` through `process(inputs, outputs, frames)` in blocks of 1 frame
// (pattern 1) or of pseudo-random sizes up to 700; in place when asked.
template <typename Sample, typename Process>
Stereo<Sample> renderBlocks(const Stereo<Sample>& in, bool inPlace, std::uint64_t pattern, Process&& process)
{
    Stereo<Sample> out = inPlace ? in : Stereo<Sample>(in.left.size());
    Stereo<Sample> source = in;
    TestSignal sizes(pattern);
    for (std::size_t at = 0; at < in.left.size();) {
        const std::size_t n = std::min<std::size_t>(
            in.left.size() - at, 1 + static_cast<std::size_t>(sizes.below(pattern == 1 ? 1 : 700)));
        Sample* inputs[] = {(inPlace ? out : source).left.data() + at,
                            (inPlace ? out : source).right.data() + at};
        Sample* outputs[] = {out.left.data() + at, out.right.data() + at};
        process(inputs, outputs, n);
        at += n;
    }
    return out;
}

// Runs `in` into `out` through `process(inputs, outputs, frames)` in blocks
// of 500, with the host's register set to `mode` for each call, which must
// give it back unchanged.
template <typename Sample, typename Process>
void renderBlocksInMode(const Stereo<Sample>& in, Stereo<Sample>& out, const HostFloatMode& mode,
                        Process&& process)
{
    for (std::size_t at = 0; at < in.left.size(); at += 500) {
        Sample* inputs[] = {const_cast<Sample*>(in.left.data()) + at,
                            const_cast<Sample*>(in.right.data()) + at};
        Sample* outputs[] = {out.left.data() + at, out.right.data() + at};
        const FloatRegisters after = callInMode(mode.registers, [&] { process(inputs, outputs, 500); });
        ASSERT_EQ(after, mode.registers) << mode.name << ": the host's register changed";
    }
}

// Every host rate, block pattern and buffer layout, both sample sizes (or
// 32-bit alone): `render(rate, in, inPlace, pattern)`, through an instance
// freshly made and started at that rate, must give the engine's output bit
// for bit.
template <typename Render> void expectTheEngineAtEveryRate(Render&& render, bool withDoubles = true)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0, 768000.0}) {
        const std::int32_t rateMultiple = rateMultipleFor(static_cast<float>(rate));
        for (std::uint64_t pattern : {1u, 2u, 3u}) {
            for (bool inPlace : {false, true}) {
                const std::string what = std::to_string(rate) + (inPlace ? " in place" : "") + " pattern " +
                                         std::to_string(pattern);
                const Stereo<float> in32(5000, pattern);
                expectSame(render(rate, in32, inPlace, pattern), engineOutput(in32, rateMultiple), what);
                if (!withDoubles) {
                    continue;
                }
                const Stereo<double> in64(5000, pattern + 10);
                expectSame(render(rate, in64, inPlace, pattern), engineOutput(in64, rateMultiple),
                           what + " double");
            }
        }
    }
}

} // namespace brinkwall::test
