#pragma once

// The floating-point modes hosts leave on their audio threads, and a way to
// call into a plug-in under one of them and see what the call left behind:
// MXCSR on x86, FPCR with FPSR on aarch64, FPSCR on armhf.

#include <cstdint>
#include <ios>
#include <ostream>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define BRINKWALL_TEST_MXCSR 1
#elif defined(__aarch64__)
#define BRINKWALL_TEST_FPCR 1
#elif defined(__arm__)
#define BRINKWALL_TEST_FPSCR 1
#else
#error "no host floating-point modes for this processor"
#endif

namespace brinkwall::test {

// The thread's floating-point registers, compared whole.
struct FloatRegisters {
#if defined(BRINKWALL_TEST_FPCR)
    std::uint64_t control; // FPCR
    std::uint64_t status;  // FPSR, the sticky flags
#else
    std::uint32_t value; // MXCSR or FPSCR
#endif

    bool operator==(const FloatRegisters& other) const
    {
#if defined(BRINKWALL_TEST_FPCR)
        return control == other.control && status == other.status;
#else
        return value == other.value;
#endif
    }
    bool operator!=(const FloatRegisters& other) const
    {
        return !(*this == other);
    }

    // A number that differs from mode to mode, to seed a test's signal.
    std::uint64_t seed() const
    {
#if defined(BRINKWALL_TEST_FPCR)
        return control ^ status;
#else
        return value;
#endif
    }
};

inline std::ostream& operator<<(std::ostream& out, const FloatRegisters& r)
{
#if defined(BRINKWALL_TEST_FPCR)
    return out << "FPCR 0x" << std::hex << r.control << ", FPSR 0x" << r.status << std::dec;
#else
    return out << "0x" << std::hex << r.value << std::dec;
#endif
}

struct HostFloatMode {
    const char* name;
    FloatRegisters registers;
};

// Sticky flags are set in some, so a plug-in that leaves its own flags or
// fails to restore exactly is seen.
#if defined(BRINKWALL_TEST_MXCSR)
// One unmasks every exception, so any arithmetic left in the host's mode
// would trap.
inline constexpr HostFloatMode hostFloatModes[] = {
    {"default", {0x1F80u}},
    {"default, every flag set", {0x1FBFu}},
    {"flush-to-zero", {0x9F80u}},
    {"denormals-are-zero", {0x1FC0u}},
    {"flush-to-zero and denormals-are-zero", {0x9FC0u}},
    {"round down", {0x3F80u}},
    {"round up", {0x5F80u}},
    {"round toward zero", {0x7F80u}},
    {"round up, both flushes, every flag set", {0xDFFFu}},
    {"round toward zero, every exception unmasked", {0xE040u}},
};
#else
// FZ (bit 24), DN (25), RMode (22-23) and AHP (26) sit at the same places in
// FPCR and FPSCR; the flags are IOC..IXC, IDC and QC. ARM cores (and qemu)
// hold no trap enables (they read as zero), so no mode unmasks exceptions.
inline constexpr std::uint32_t flushToZero = 1u << 24;
inline constexpr std::uint32_t defaultNan = 1u << 25;
inline constexpr std::uint32_t alternativeHalf = 1u << 26;
inline constexpr std::uint32_t roundUp = 1u << 22;
inline constexpr std::uint32_t roundDown = 2u << 22;
inline constexpr std::uint32_t roundTowardZero = 3u << 22;
inline constexpr std::uint32_t everyFlag = 0x0800009Fu;
#if defined(BRINKWALL_TEST_FPCR)
inline constexpr std::uint64_t halfFlushToZero = 1u << 19; // FZ16
inline constexpr HostFloatMode hostFloatModes[] = {
    {"default", {0, 0}},
    {"default, every flag set", {0, everyFlag}},
    {"flush-to-zero", {flushToZero, 0}},
    {"default NaN", {defaultNan, 0}},
    {"flush-to-zero and default NaN", {flushToZero | defaultNan, 0}},
    {"round down", {roundDown, 0}},
    {"round up", {roundUp, 0}},
    {"round toward zero", {roundTowardZero, 0}},
    {"round up, flush-to-zero, default NaN, both half-precision bits, every flag set",
     {roundUp | flushToZero | defaultNan | alternativeHalf | halfFlushToZero, everyFlag}},
};
#else
inline constexpr HostFloatMode hostFloatModes[] = {
    {"default", {0}},
    {"default, every flag set", {everyFlag}},
    {"flush-to-zero", {flushToZero}},
    {"default NaN", {defaultNan}},
    {"flush-to-zero and default NaN", {flushToZero | defaultNan}},
    {"round down", {roundDown}},
    {"round up", {roundUp}},
    {"round toward zero", {roundTowardZero}},
    {"round up, flush-to-zero, default NaN, alternative half format, every flag set",
     {roundUp | flushToZero | defaultNan | alternativeHalf | everyFlag}},
};
#endif
#endif

inline FloatRegisters readFloatRegisters()
{
#if defined(BRINKWALL_TEST_MXCSR)
    return {_mm_getcsr()};
#elif defined(BRINKWALL_TEST_FPCR)
    FloatRegisters r;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(r.control));
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(r.status));
    return r;
#else
    std::uint32_t fpscr;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
    // Without the comparison flags (N, Z, C, V), which every floating-point
    // comparison rewrites, the caller's own as much as ours.
    return {fpscr & 0x0FFFFFFFu};
#endif
}

inline void writeFloatRegisters(const FloatRegisters& r)
{
#if defined(BRINKWALL_TEST_MXCSR)
    _mm_setcsr(r.value);
#elif defined(BRINKWALL_TEST_FPCR)
    __asm__ __volatile__("msr fpcr, %0" ::"r"(r.control));
    __asm__ __volatile__("msr fpsr, %0" ::"r"(r.status));
#else
    __asm__ __volatile__("vmsr fpscr, %0" ::"r"(r.value));
#endif
}

// Runs `call` with the thread's registers set to `mode` and returns the
// registers as the call left them; the test's own code runs in the default.
template <typename Call> FloatRegisters callInMode(const FloatRegisters& mode, Call&& call)
{
    const FloatRegisters before = readFloatRegisters();
    writeFloatRegisters(mode);
    __asm__ __volatile__("" ::: "memory");
    call();
    __asm__ __volatile__("" ::: "memory");
    const FloatRegisters after = readFloatRegisters();
    writeFloatRegisters(before);
    return after;
}

} // namespace brinkwall::test
