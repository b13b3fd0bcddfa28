#pragma once

// Our arithmetic is IEEE double with round-to-nearest and gradual underflow.
// Hosts commonly leave flush-to-zero and denormals-are-zero on their audio
// threads, and may change the rounding mode; every entry that processes audio
// holds one of these for the call so the output does not depend on the host.
// The host's registers come back exactly, sticky exception flags included.
// Proved in every format by FormatBattery.EveryHostFloatingPointMode*.
//
// One register per processor, and no fallback: a processor not listed here
// fails to compile rather than run in whatever mode the host left.

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define BRINKWALL_FP_MXCSR 1
#elif defined(__aarch64__)
#define BRINKWALL_FP_FPCR 1
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
#define BRINKWALL_FP_FPSCR 1
#else
#error "no floating-point mode guard for this processor: add its control register to engine/ieee_mode.h"
#endif

namespace brinkwall {

#if defined(BRINKWALL_FP_MXCSR)
// All exceptions masked, round to nearest, no flush-to-zero, no
// denormals-are-zero, no flags: the power-on default.
inline constexpr std::uint32_t ieeeDefaultMxcsr = 0x1F80u;
// The sticky exception flags, which change no result.
inline constexpr std::uint32_t mxcsrFlags = 0x3Fu;
#elif defined(BRINKWALL_FP_FPCR)
// FPCR: no traps, round to nearest (RMode 0), no flush-to-zero (FZ, FZ16),
// NaNs propagated (DN clear): all zero. The flags live apart, in FPSR.
inline constexpr std::uint64_t ieeeDefaultFpcr = 0u;
#elif defined(BRINKWALL_FP_FPSCR)
// FPSCR holds both: the control bits all zero is the IEEE default (no traps,
// round to nearest, no flush-to-zero, no default NaN, no vector length or
// stride); the cumulative flags (IOC..IXC, IDC), the saturation flag and the
// comparison flags change no result.
inline constexpr std::uint32_t ieeeDefaultFpscr = 0u;
inline constexpr std::uint32_t fpscrFlags = 0xF800009Fu;
#endif

class IeeeDefaultMode {
  public:
#if defined(BRINKWALL_FP_MXCSR)
    // Most hosts already run in the default, so the switch is written only
    // when a control bit differs. The way out always writes the host's value
    // back: that is exact (flags included) and cheaper than reading the
    // register first, which waits for every operation in flight.
    IeeeDefaultMode() : hostMode(_mm_getcsr())
    {
        if ((hostMode & ~mxcsrFlags) != ieeeDefaultMxcsr) {
            _mm_setcsr(ieeeDefaultMxcsr);
        }
        fence();
    }
    ~IeeeDefaultMode()
    {
        fence();
        _mm_setcsr(hostMode);
    }
#elif defined(BRINKWALL_FP_FPCR)
    // The control register is written only when the host's differs, in and
    // out; the flags register always gets the host's value back.
    IeeeDefaultMode()
    {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(hostControl));
        __asm__ __volatile__("mrs %0, fpsr" : "=r"(hostFlags));
        if (hostControl != ieeeDefaultFpcr) {
            __asm__ __volatile__("msr fpcr, %0" ::"r"(ieeeDefaultFpcr));
        }
        fence();
    }
    ~IeeeDefaultMode()
    {
        fence();
        if (hostControl != ieeeDefaultFpcr) {
            __asm__ __volatile__("msr fpcr, %0" ::"r"(hostControl));
        }
        __asm__ __volatile__("msr fpsr, %0" ::"r"(hostFlags));
    }
#elif defined(BRINKWALL_FP_FPSCR)
    IeeeDefaultMode()
    {
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(hostMode));
        if ((hostMode & ~fpscrFlags) != ieeeDefaultFpscr) {
            __asm__ __volatile__("vmsr fpscr, %0" ::"r"(ieeeDefaultFpscr));
        }
        fence();
    }
    ~IeeeDefaultMode()
    {
        fence();
        __asm__ __volatile__("vmsr fpscr, %0" ::"r"(hostMode));
    }
#endif

    IeeeDefaultMode(const IeeeDefaultMode&) = delete;
    IeeeDefaultMode& operator=(const IeeeDefaultMode&) = delete;

  private:
    // The compiler does not model the register: keep every load of audio and
    // every store of results on the inside of the switches.
    static void fence()
    {
        __asm__ __volatile__("" ::: "memory");
    }

#if defined(BRINKWALL_FP_FPCR)
    std::uint64_t hostControl;
    std::uint64_t hostFlags;
#else
    std::uint32_t hostMode;
#endif
};

} // namespace brinkwall
