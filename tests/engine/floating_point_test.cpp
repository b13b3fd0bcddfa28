// Guards the build flags that bit identity rests on: these fail when x87
// extended precision or fused multiply-add creeps into the arithmetic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double (SSE2), not x87");

volatile double sink;

NOINLINE double sumThenCancel(double big, double small)
{
    return (big + small) - big;
}
NOINLINE double multiplyAdd(double a, double b, double c)
{
    return a * b + c;
}

TEST(FloatingPoint, IntermediatesAreRoundedToDouble)
{
    // 1e16 + 1 is not a double; x87 keeps it in a register and returns 1.
    sink = 1.0e16;
    const double big = sink;
    EXPECT_EQ(sumThenCancel(big, 1.0), 0.0);
}

TEST(FloatingPoint, MultiplyAndAddAreRoundedSeparately)
{
    // a*a is 1 + 2^-26 + 2^-54 exactly; rounding drops the 2^-54, which a
    // fused operation would keep.
    sink = 1.0 + 0x1.0p-27;
    const double a = sink;
    const double fused = std::fma(a, a, -1.0);
    const double separate = multiplyAdd(a, a, -1.0);
    EXPECT_NE(fused, separate);
    EXPECT_EQ(separate, 0x1.0p-26);
}

} // namespace
