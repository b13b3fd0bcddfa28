// The meter kernel for the baseline instruction set (SSE2 on x86, the
// compiler's generic vectors elsewhere), and the choice between the kernels.
#define BRINKWALL_METER_ENTRY tallyBaseline
#include "meters/meter_kernel_body.h"

#include "engine/loop_path.h"

namespace brinkwall::meter {

#if defined(BRINKWALL_METER_LANES_SSE)
// The AVX2 kernel where the engine's frame loop runs its AVX2 kernel (the
// choice made at load, where the processor has it, or one a test forces),
// else the baseline: one relaxed load per call, as the choice kept here
// cost before, and forcing the engine's loop forces the meters' too.
void tally(const float* x, const float* y, std::int32_t n, ChannelTally& t)
{
    activeLoopPath() == LoopPath::wideAvx2 ? tallyAvx2(x, y, n, t) : tallyBaseline(x, y, n, t);
}

void tally(const double* x, const double* y, std::int32_t n, ChannelTally& t)
{
    activeLoopPath() == LoopPath::wideAvx2 ? tallyAvx2(x, y, n, t) : tallyBaseline(x, y, n, t);
}
#else
void tally(const float* x, const float* y, std::int32_t n, ChannelTally& t)
{
    tallyBaseline(x, y, n, t);
}

void tally(const double* x, const double* y, std::int32_t n, ChannelTally& t)
{
    tallyBaseline(x, y, n, t);
}
#endif

} // namespace brinkwall::meter
