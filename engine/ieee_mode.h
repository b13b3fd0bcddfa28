#pragma once

// Our arithmetic is IEEE double with round-to-nearest and gradual underflow.
// Hosts commonly leave flush-to-zero and denormals-are-zero on their audio
// threads, and may change the rounding mode; every entry that processes audio
// holds one of these for the call so the output does not depend on the host.
// The host's register comes back exactly, sticky exception flags included.
// Proved in every format by FormatBattery.EveryHostFloatingPointMode*.

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define BRINKWALL_HAS_MXCSR 1
#endif

namespace brinkwall {

// All exceptions masked, round to nearest, no flush-to-zero, no
// denormals-are-zero, no flags: the power-on default.
inline constexpr std::uint32_t ieeeDefaultMxcsr = 0x1F80u;
// The sticky exception flags, which change no result.
inline constexpr std::uint32_t mxcsrFlags = 0x3Fu;

class IeeeDefaultMode {
  public:
#if defined(BRINKWALL_HAS_MXCSR)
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
#else
    IeeeDefaultMode() = default;
#endif

    IeeeDefaultMode(const IeeeDefaultMode&) = delete;
    IeeeDefaultMode& operator=(const IeeeDefaultMode&) = delete;

  private:
#if defined(BRINKWALL_HAS_MXCSR)
    // The compiler does not model the register: keep every load of audio and
    // every store of results on the inside of the switches.
    static void fence()
    {
        __asm__ __volatile__("" ::: "memory");
    }

    std::uint32_t hostMode;
#endif
};

} // namespace brinkwall
