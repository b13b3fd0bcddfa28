// Checks the formats whose hosts connect ports and run frames (LV2, LADSPA)
// share: a test file gives its own Plugin (made from a rate, with connect,
// activate, run and a connected latency port) and its engine reference.
#pragma once

#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brinkwall::test {

struct Material {
    std::vector<float> left, right;
    explicit Material(std::size_t frames, std::uint64_t seed)
    {
        TestSignal signal(seed);
        left = signal.floats(frames);
        right = signal.floats(frames);
    }
};

inline void expectSame(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "frame " << i;
    }
}

// A run of no frames writes no audio and only reports the latency; the next
// run is the engine's from the start.
template <class Plugin, class Rate, class Engine>
void expectRunOfZeroFramesOnlyReportsTheLatency(Rate rate, float latency, Engine engine)
{
    Material in(1000, 2);
    std::vector<float> outL(1000, 9.0f), outR(1000, 9.0f);
    Plugin plugin(rate);
    plugin.activate();
    plugin.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
    plugin.run(0);
    EXPECT_EQ(plugin.latency, latency);
    for (float v : outL) {
        ASSERT_EQ(v, 9.0f);
    }
    plugin.run(1000);
    expectSame(outL, engine(in, 1));
}

// Activating again (after whatever the format does between) starts the
// instance as it was made, seeds included.
template <class Plugin, class Rate, class Engine, class Between>
void expectActivateStartsAfresh(Rate rate, Engine engine, Between between)
{
    Material in(3000, 3);
    std::vector<float> first(3000), second(3000), scratch(3000);
    Plugin plugin(rate);
    plugin.activate();
    plugin.connect(in.left.data(), in.right.data(), first.data(), scratch.data());
    plugin.run(3000);
    between(plugin);
    plugin.activate();
    plugin.connect(in.left.data(), in.right.data(), second.data(), scratch.data());
    plugin.run(3000);
    expectSame(first, engine(in, 1));
    expectSame(second, first);
}

} // namespace brinkwall::test
