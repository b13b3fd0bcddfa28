/*
 * Pins rateMultipleFor to whole factors from 1 to 16, at exact multiples of 44100 and at rates
 * between, beyond and outside them, including zeros, infinities and NaN.
 */
#include "engine/rate_multiple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brinkwall {
namespace {

TEST(RateMultiple, EveryExactMultipleOf44100GivesItsFactor)
{
    for (std::int32_t k = 1; k <= 16; ++k) {
        EXPECT_EQ(rateMultipleFor(static_cast<float>(k * 44100)), k) << k;
    }
}

TEST(RateMultiple, CommonAndEdgeRates)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        std::int32_t expected;
    };
    // Fractions are dropped: 88199 / 44100 is just under 2 and gives 1. Large rates give 16 while
    // the quotient fits in 32 signed bits: 9e13 / 44100 is about 2.04e9, but 1e14 gives about
    // 2.27e9, past 2147483647, and falls back to 1.
    const Case cases[] = {
        {44100.0f, 1},
        {48000.0f, 1},
        {88199.0f, 1},
        {88200.0f, 2},
        {96000.0f, 2},
        {192000.0f, 4},
        {384000.0f, 8},
        {705599.0f, 15},
        {768000.0f, 16},
        {1.4e6f, 16},
        {0.0f, 1},
        {-0.0f, 1},
        {-48000.0f, 1},
        {1.0f, 1},
        {1e30f, 1},
        {1e14f, 1},
        {9e13f, 16},
        {inf, 1},
        {-inf, 1},
        {-1e30f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {std::numeric_limits<float>::denorm_min(), 1},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(rateMultipleFor(t.rate), t.expected) << "rate " << t.rate;
    }
}

} // namespace
} // namespace brinkwall
