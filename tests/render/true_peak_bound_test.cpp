// The bound that lets the true peak skip stages B and C, taken from inside
// the meter: on any 2x signal at all (not only the band-limited ones stage A
// makes, where it has room to spare), no point of a stretch may pass the
// stretch's bound. Sign patterns bring the bound within a hair of a point;
// lone impulses and short bursts test which points and differences it
// reads, at every stretch of the buffer, its first and last among them.
#include "tools/render/true_peak.cpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brinkwall::render {
namespace {

TEST(TruePeakBound, NoPointOfAStretchPassesItsBound)
{
    constexpr std::size_t n = 2 * reach + 2 * hop;
    std::vector<double> twice(n), peaks(blocks), bends(blocks);
    const Bound proven = provenBound();
    std::uint64_t state = 88172645463325252ull;
    const auto unit = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    const char* kinds[] = {"signs", "uniform", "lone impulses", "short bursts of signs",
                           "an impulse every third stretch, at each place"};
    double closest = 0.0;
    for (int kind = 0; kind < 5; ++kind) {
        for (int round = 0; round < (kind == 4 ? static_cast<int>(3 * stretch) : 4); ++round) {
            for (std::size_t j = 0; j < n; ++j) {
                const double r = unit();
                const double sign = unit() < 0.5 ? -1.0 : 1.0;
                twice[j] = kind == 0   ? sign
                           : kind == 1 ? 2.0 * r - 1.0
                           : kind == 2 ? (r < 0.03 ? sign : 0.0)
                                       : 0.0;
            }
            if (kind == 4) {
                std::fill(twice.begin(), twice.end(), 0.0);
                for (std::size_t j = static_cast<std::size_t>(round); j < n; j += 3 * stretch) {
                    twice[j] = 1.0;
                }
            }
            if (kind == 3) {
                for (std::size_t j = 0; j + 4 < n; j += 1 + static_cast<std::size_t>(unit() * 40.0)) {
                    for (std::size_t k = 0, length = 1 + static_cast<std::size_t>(unit() * 4.0); k < length;
                         ++k) {
                        twice[j + k] = unit() < 0.5 ? -1.0 : 1.0;
                    }
                }
            }
            measureBlocks(twice.data(), peaks.data(), bends.data());
            int passed = 0;
            for (std::size_t a = reach; a < reach + 2 * hop; a += stretch) {
                const double highest = stretchBody(twice.data(), a, 0.0);
                const double bound = stretchBound(twice.data(), peaks.data(), bends.data(), a, proven);
                passed += highest > bound;
                closest = bound > 0.0 ? std::max(closest, highest / bound) : closest;
            }
            EXPECT_EQ(passed, 0) << kinds[kind] << ", round " << round;
        }
    }
    EXPECT_GT(closest, 0.95) << "the sign patterns come close to the bound";
}

} // namespace
} // namespace brinkwall::render
