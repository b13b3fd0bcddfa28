#pragma once

// The floating-point modes hosts leave on their audio threads, and a way to
// call into a plug-in under one of them and see what the call left behind.

#include <xmmintrin.h>

#include <cstdint>

namespace brinkwall::test {

struct HostFloatMode {
    const char* name;
    std::uint32_t mxcsr;
};

// Sticky flags are set in some, so a plug-in that leaves its own flags or
// fails to restore exactly is seen; one unmasks every exception, so any
// arithmetic left in the host's mode would trap.
inline constexpr HostFloatMode hostFloatModes[] = {
    {"default", 0x1F80u},
    {"default, every flag set", 0x1FBFu},
    {"flush-to-zero", 0x9F80u},
    {"denormals-are-zero", 0x1FC0u},
    {"flush-to-zero and denormals-are-zero", 0x9FC0u},
    {"round down", 0x3F80u},
    {"round up", 0x5F80u},
    {"round toward zero", 0x7F80u},
    {"round up, both flushes, every flag set", 0xDFFFu},
    {"round toward zero, every exception unmasked", 0xE040u},
};

// Runs `call` with the thread's register set to `mode` and returns the
// register as the call left it; the test's own code runs in the default.
template <typename Call> std::uint32_t callInMode(std::uint32_t mode, Call&& call)
{
    const std::uint32_t before = _mm_getcsr();
    _mm_setcsr(mode);
    __asm__ __volatile__("" ::: "memory");
    call();
    __asm__ __volatile__("" ::: "memory");
    const std::uint32_t after = _mm_getcsr();
    _mm_setcsr(before);
    return after;
}

} // namespace brinkwall::test
