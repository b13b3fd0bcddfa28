#pragma once

#include <cstdint>
#include <cstring>

namespace brinkwall::test {

inline std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace brinkwall::test

// Exact comparison: identical bits, so -0.0 differs from 0.0 and NaN equals
// only the same NaN.
#define EXPECT_BITS_EQ(actual, expected)                                                                     \
    EXPECT_EQ(::brinkwall::test::bitsOf(actual), ::brinkwall::test::bitsOf(expected))                        \
        << "actual " << (actual) << ", expected " << (expected)
