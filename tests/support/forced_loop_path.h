#pragma once
// A suite run once on each frame loop, forced: the SSE2 loop, and the wide
// kernel built for the baseline set and for AVX2 (where it can run).
// Instantiate with INSTANTIATE_TEST_SUITE_P(Paths, Suite, test::everyLoopPath(), test::loopPathName).
#include "engine/loop_path.h"

#include <gtest/gtest.h>

#include <string>

namespace brinkwall::test {

class ForcedLoopPath : public ::testing::TestWithParam<LoopPath> {
  protected:
    void SetUp() override
    {
        if (GetParam() == LoopPath::wideAvx2 && !wide::avx2Usable()) {
            GTEST_SKIP() << "this processor or system does not run AVX2 code";
        }
        forceLoopPath(GetParam());
    }
    void TearDown() override { chooseLoopPathAutomatically(); }
};

inline auto everyLoopPath()
{
    return ::testing::Values(LoopPath::sse2, LoopPath::wideBaseline, LoopPath::wideAvx2);
}

inline std::string loopPathName(const ::testing::TestParamInfo<LoopPath>& info)
{
    switch (info.param) {
    case LoopPath::sse2:
        return "Sse2";
    case LoopPath::wideBaseline:
        return "WideBaseline";
    case LoopPath::wideAvx2:
        return "WideAvx2";
    }
    return "Unknown";
}

} // namespace brinkwall::test
