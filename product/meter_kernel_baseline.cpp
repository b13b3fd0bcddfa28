// The meter kernel for the baseline instruction set (SSE2 on x86, the
// compiler's generic vectors elsewhere), and the choice of kernel made once
// at load.
#define BRINKWALL_METER_ENTRY tallyBaseline
#include "product/meter_kernel_body.h"

#include "engine/wide_kernel.h"

namespace brinkwall::meter {

#if defined(BRINKWALL_METER_LANES_SSE)
namespace {

const bool avx2 = wide::avx2Usable();

} // namespace

void tally(const float* x, const float* y, std::int32_t n, ChannelTally& t)
{
    avx2 ? tallyAvx2(x, y, n, t) : tallyBaseline(x, y, n, t);
}

void tally(const double* x, const double* y, std::int32_t n, ChannelTally& t)
{
    avx2 ? tallyAvx2(x, y, n, t) : tallyBaseline(x, y, n, t);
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
