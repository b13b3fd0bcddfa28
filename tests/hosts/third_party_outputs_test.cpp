// Other people's plug-ins through the host seam: the values they report
// beside their audio, found by their own declarations, in every format
// Debian builds them in.

#include "host/stereo_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;

struct Declared {
    std::uint32_t id;
    const char* symbol;
    const char* name;
    double minimum;
    double maximum;
};

struct Case {
    const char* location;
    const char* format;
    const char* pluginId;
    std::vector<Declared> outputs;
};

// A square wave at 0.99 of full scale, 50 blocks, and what each output
// reads after it.
std::vector<double> afterLoudSquare(host::StereoEffect& effect)
{
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 50; ++block) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = right[i] = i % 50 < 25 ? 0.99f : -0.99f;
        }
        float* channels[] = {left.data(), right.data()};
        EXPECT_TRUE(effect.process(channels, channels, 512));
    }
    std::vector<double> values;
    for (std::size_t k = 0; k < effect.outputs().size(); ++k) {
        double value = NAN;
        EXPECT_TRUE(effect.outputValue(k, value)) << k;
        values.push_back(value);
    }
    return values;
}

// ZaMaximX2 in its four builds (its CLAP build sends no events for its
// read-only parameters: their values are what it answers when asked), and
// x42's limiter, whose latency port is an output control port that hosts
// take for latency, not a value to show.
TEST(ThirdPartyOutputs, DeclaredAsThePlugInDeclaresThemAndRead)
{
    const Case cases[] = {
        {"/usr/lib/clap/ZaMaximX2.clap",
         "CLAP",
         "com.zamaudio.ZaMaximX2",
         {{3, "", "Gain Reduction", 0.0, 40.0}, {4, "", "Output Level", -45.0, 0.0}}},
        {"/usr/lib/vst3/ZaMaximX2.vst3",
         "VST 3",
         "2046504473616C6332584D5A00000000",
         {{7, "", "Gain Reduction", 0.0, 40.0}, {8, "", "Output Level", -45.0, 0.0}}},
        {"/usr/lib/lv2/ZaMaximX2.lv2",
         "LV2",
         "urn:zamaudio:ZaMaximX2",
         {{8, "gr", "Gain Reduction", 0.0, 40.0}, {9, "outlevel", "Output Level", -45.0, 0.0}}},
        {"/usr/lib/vst/ZaMaximX2-vst.so", "VST 2.4", "1515018290", {}},
        {"/usr/lib/lv2/dpl.lv2",
         "LV2",
         "http://gareus.org/oss/lv2/dpl#stereo",
         {{7, "level", "Signal Level", -10.0, 20.0}}},
    };
    std::vector<double> outputLevels;
    for (const Case& c : cases) {
        std::string error;
        const auto effect = host::openStereoEffect(c.location, host::SampleSize::single, error);
        ASSERT_TRUE(effect) << error;
        EXPECT_STREQ(effect->formatName(), c.format) << c.location;
        EXPECT_EQ(effect->pluginId(), c.pluginId) << c.location;
        const auto& outputs = effect->outputs();
        ASSERT_EQ(outputs.size(), c.outputs.size()) << c.location;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const Declared& want = c.outputs[k];
            EXPECT_EQ(outputs[k].id, want.id) << c.location << " " << k;
            EXPECT_EQ(outputs[k].symbol, want.symbol) << c.location << " " << k;
            EXPECT_EQ(outputs[k].name, want.name) << c.location << " " << k;
            EXPECT_EQ(outputs[k].minimum, want.minimum) << c.location << " " << k;
            EXPECT_EQ(outputs[k].maximum, want.maximum) << c.location << " " << k;
        }
        double unused = 0.0;
        EXPECT_FALSE(effect->outputValue(outputs.size(), unused)) << c.location;

        ASSERT_TRUE(effect->start(48000.0, 512)) << c.location;
        const std::vector<double> values = afterLoudSquare(*effect);
        for (std::size_t k = 0; k < values.size(); ++k) {
            EXPECT_TRUE(values[k] >= outputs[k].minimum && values[k] <= outputs[k].maximum)
                << c.location << " " << outputs[k].name << " read " << values[k];
        }
        if (values.size() == 2) {
            outputLevels.push_back(values[1]);
        }
    }
    // A loud square comes out near full scale: each build says so, not
    // its range's floor.
    ASSERT_EQ(outputLevels.size(), 3u);
    for (const double level : outputLevels) {
        EXPECT_GT(level, -3.0);
        EXPECT_NEAR(level, outputLevels[0], 0.01);
    }
}

} // namespace
