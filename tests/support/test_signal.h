#pragma once

#include "engine/channel_clipper.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brinkwall::test {

// Deterministic adversarial material: program-like stretches, runs driven
// far above the threshold, values at and beside +-threshold, NaN, infinities,
// subnormals and silence, in runs of random length. Same bits on every target.
class TestSignal {
  public:
    explicit TestSignal(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    double next()
    {
        if (runLeft == 0) {
            mode = static_cast<int>(below(7));
            runLeft = 1 + below(64);
        }
        --runLeft;
        switch (mode) {
        case 0: // program material, mostly unclipped
            return (unit() * 2.0 - 1.0) * 0.8;
        case 1: // hot: mostly beyond the threshold, both signs
            return (unit() * 2.0 - 1.0) * 2.5;
        case 2: // far beyond full scale
            return (unit() * 2.0 - 1.0) * 1.0e6;
        case 3: {
            static const double edges[] = {clipThreshold,
                                           -clipThreshold,
                                           std::nextafter(clipThreshold, 2.0),
                                           std::nextafter(clipThreshold, 0.0),
                                           std::nextafter(-clipThreshold, -2.0),
                                           std::nextafter(-clipThreshold, 0.0),
                                           outputCeiling,
                                           -outputCeiling};
            return edges[below(8)];
        }
        case 4: {
            static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::denorm_min(),
                                              -std::numeric_limits<double>::denorm_min(),
                                              1.0e-310,
                                              static_cast<double>(std::numeric_limits<float>::denorm_min()),
                                              -0.0};
            // Specials are sparse inside ordinary material, as in real faults.
            return below(4) == 0 ? specials[below(8)] : (unit() * 2.0 - 1.0);
        }
        case 5:
            return 0.0;
        default: // tiny signal around the subnormal range
            return (unit() * 2.0 - 1.0) * 1.0e-306;
        }
    }

    float nextFloat() { return static_cast<float>(next()); }

    std::vector<double> doubles(std::size_t count)
    {
        std::vector<double> out(count);
        for (double& v : out) {
            v = next();
        }
        return out;
    }

    std::vector<float> floats(std::size_t count)
    {
        std::vector<float> out(count);
        for (float& v : out) {
            v = nextFloat();
        }
        return out;
    }

    std::uint64_t bits()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    std::uint64_t below(std::uint64_t bound) { return bits() % bound; }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }

  private:
    std::uint64_t state;
    int mode = 0;
    std::uint64_t runLeft = 0;
};

} // namespace brinkwall::test
