// Every one of the 2^32 jitter values: the division-free quotient must equal
// the division bit for bit, or the fast loop would not be the reference.
#include "engine/jitter_quotient.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Both ends of the range are included. The counter has 64 bits so that it can step past a last of
// 4294967295 and end the loop; a 32-bit one would wrap to 0 and run forever.
std::uint64_t mismatchesIn(std::uint64_t first, std::uint64_t last)
{
    std::uint64_t mismatches = 0;
    for (std::uint64_t j = first; j <= last; ++j) {
        const double jitter = static_cast<double>(j);
        const double divided = jitter / 4294967295.0;
        const double multiplied = brinkwall::jitterQuotient(jitter);
        // Comparing bytes also counts a 0.0 against a -0.0, which == would let pass.
        mismatches += std::memcmp(&divided, &multiplied, sizeof divided) != 0 ? 1 : 0;
    }
    return mismatches;
}

} // namespace

int main()
{
    const unsigned threads =
        std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 2;
    const std::uint64_t total = std::uint64_t{1} << 32;
    // Sized before the threads start and written at one index per worker, so no lock is needed;
    // each slot is read after its join.
    std::vector<std::uint64_t> counts(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Multiplying before dividing leaves no gap or overlap: with 3 threads, thread 0 ends
            // at 1431655764 and thread 1 starts at 1431655765.
            const std::uint64_t first = total * t / threads;
            const std::uint64_t last = total * (t + 1) / threads - 1;
            counts[t] = mismatchesIn(first, last);
        });
    }
    std::uint64_t mismatches = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        mismatches += counts[t];
    }
    std::printf("jitter quotient: %llu of %llu values differ from the division\n",
                static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(total));
    return mismatches == 0 ? 0 : 1;
}
