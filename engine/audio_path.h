#pragma once

// The hardened Linux build (cmake/Hardening.cmake) gives every function that
// keeps an array on the stack a canary, checked on return. The functions a
// block of audio runs through go without: the check costs about a dozen
// instructions per call, 1 % of a 32-frame block of quiet material (counted
// with callgrind, docs/benchmarks.md), and the frames they index are bounded
// by the loops themselves, which the tests and the fuzzers run under
// AddressSanitizer. The kernels' own files are built without canaries.
#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define BRINKWALL_AUDIO_PATH __attribute__((no_stack_protector))
#endif
#endif
#ifndef BRINKWALL_AUDIO_PATH
#define BRINKWALL_AUDIO_PATH
#endif
