#include "engine/loop_path.h"

#include "engine/wide_kernel.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace brinkwall {

namespace wide {

bool avx2Usable()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return false;
    }
    const bool osSavesRegisters = (c & (1u << 27)) != 0; // OSXSAVE
    const bool avx = (c & (1u << 28)) != 0;
    if (!osSavesRegisters || !avx) {
        return false;
    }
    // The system must save and restore the full 256-bit registers.
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) {
        return false;
    }
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        return false;
    }
    return (b & (1u << 5)) != 0; // AVX2
#else
    return false;
#endif
}

} // namespace wide

namespace {

// Read once, at load time, never per block.
const LoopPath chosen = wide::avx2Usable() ? LoopPath::wideAvx2 : LoopPath::sse2;

} // namespace

namespace loop_path_detail {
std::atomic<int> current{static_cast<int>(chosen)};
} // namespace loop_path_detail

void forceLoopPath(LoopPath path)
{
    loop_path_detail::current.store(static_cast<int>(path), std::memory_order_relaxed);
}

void chooseLoopPathAutomatically()
{
    loop_path_detail::current.store(static_cast<int>(chosen), std::memory_order_relaxed);
}

} // namespace brinkwall
