#pragma once

#include <cstdint>

namespace brinkwall {

// Per-thread linear congruential generator that supplies the jitter seeds.
// It is our own, not the C library's rand(): that one differs between
// platforms and is shared with the host, so drawing from it would both break
// bit identity across targets and disturb whoever else uses it.
// Starts at 1 on every thread; yields bits 16..30 of each new state.
std::int32_t drawSeedValue();

// Puts this thread's seed generator back to its start state (tests only).
void resetSeedGenerator();

// Varies the clip ceiling of one channel, one step per frame.
struct JitterSource {
    // xorshift32 state; never 0, so the generator never sticks.
    std::uint32_t state = 1;

    void seed() { seedFrom(drawSeedValue); }

    // Two's-complement negation of a draw; small states are redrawn (in
    // practice only a draw of 0 is rejected).
    template <typename Draw> void seedFrom(Draw&& draw)
    {
        do {
            const auto r = static_cast<std::uint32_t>(draw());
            state = 0u - r;
        } while (state < 16386u);
    }

    constexpr void advance()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
    }
};

} // namespace brinkwall
