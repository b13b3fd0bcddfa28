// A plug-in that declares hundreds of output values, oddly: each is read
// as it declares it, bounded, and every value it reports is kept.

#include "host/stereo_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ManyOutputs, EachDeclaredOneIsReadBoundedAndEveryReportedValueKept)
{
    std::string error;
    const auto effect = host::openStereoEffect(MANY_OUTPUTS_CLAP_PLUGIN, host::SampleSize::single, error);
    ASSERT_TRUE(effect) << error;
    EXPECT_EQ(effect->pluginVendor(), "test");
    const auto& outputs = effect->outputs();
    ASSERT_EQ(outputs.size(), 300u);
    const double nan = std::nan(""), inf = INFINITY;
    const double ranges[][2] = {{0, 1}, {nan, nan}, {-inf, inf}, {1, -1}};
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(outputs[k].id, 1000 + k);
        EXPECT_EQ(outputs[k].symbol, "");
        EXPECT_EQ(outputs[k].name, std::string(256, static_cast<char>('a' + k % 26))); // every byte, no more
        EXPECT_TRUE(sameBits(outputs[k].minimum, ranges[k % 4][0]));
        EXPECT_TRUE(sameBits(outputs[k].maximum, ranges[k % 4][1]));
        // Nothing reported yet: what get_value answers (NaN), or where it
        // fails (even ids) the declared default.
        double value = 0;
        ASSERT_TRUE(effect->outputValue(k, value));
        EXPECT_TRUE(k % 2 == 0 ? value == -1 : std::isnan(value)) << value;
    }
    ASSERT_TRUE(effect->start(48000, 64));
    std::vector<float> left(64, 0.25f), right(64, -0.25f);
    float* channels[] = {left.data(), right.data()};
    ASSERT_TRUE(effect->process(channels, channels, 64));
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        double value = 0;
        ASSERT_TRUE(effect->outputValue(k, value));
        EXPECT_EQ(value, 64.0 + static_cast<double>(k)) << k;
    }
    double unused = 0;
    EXPECT_FALSE(effect->outputValue(outputs.size(), unused));
}

} // namespace
