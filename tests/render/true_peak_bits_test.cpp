// The true peak is the same bits on every target: its filters are tabulated
// and its arithmetic is exactly rounded operations in a fixed order, however
// wide the processor runs them. These figures were read on x86-64; every
// target must read them again.
#include "engine/rate_multiple.h"
#include "engine/stereo_processor.h"
#include "support/test_signal.h"
#include "tools/render/true_peak.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace brinkwall {
namespace {

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// In uneven pieces, as the render feeds it.
double peakOf(const std::vector<double>& interleaved, int channels, int rate)
{
    render::TruePeakMeter meter(channels, rate);
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (std::size_t at = 0, n = 1; at < frames; at += n, n = n * 7 % 9000 + 1) {
        n = std::min(n, frames - at);
        meter.add(interleaved.data() + at * static_cast<std::size_t>(channels), n);
    }
    return meter.peak();
}

TEST(TruePeakBits, TheSameOnEveryTarget)
{
    struct Case {
        const char* name;
        std::vector<double> interleaved;
        int channels, rate;
    };
    std::vector<Case> cases;
    // Every kind of sample the tests know (NaN, infinities, subnormals,
    // values far over full scale), past two FFT blocks.
    cases.push_back({"adversarial material", test::TestSignal(3).doubles(60000), 1, 44100});
    // What a clipper makes of hot material, stereo.
    {
        test::TestSignal noise(11);
        const std::size_t frames = 70000;
        std::vector<double> left(frames), right(frames), outL(frames), outR(frames), both;
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = 3.0 * (2.0 * noise.unit() - 1.0);
            right[i] = 2.0 * (2.0 * noise.unit() - 1.0);
        }
        StereoState state;
        processStereo(state, left.data(), right.data(), outL.data(), outR.data(),
                      static_cast<std::int32_t>(frames), rateMultipleFor(48000.0f));
        for (std::size_t i = 0; i < frames; ++i) {
            both.push_back(outL[i]);
            both.push_back(outR[i]);
        }
        cases.push_back({"clipped noise, stereo", both, 2, 48000});
    }
    // A square wave's edges.
    {
        std::vector<double> square(100000);
        for (std::size_t i = 0; i < square.size(); ++i) {
            square[i] = i % 37 < 18 ? 0.9 : -0.9;
        }
        cases.push_back({"square wave", square, 1, 96000});
    }
    const std::uint64_t expected[] = {0x413b1e11d4e5cd2c, 0x3ff6cc9453bd9c7e, 0x3ff2eb6447df4d2b};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double peak = peakOf(cases[i].interleaved, cases[i].channels, cases[i].rate);
        std::printf("%-24s %a (0x%016llx)\n", cases[i].name, peak,
                    static_cast<unsigned long long>(bits(peak)));
        EXPECT_EQ(bits(peak), expected[i]) << cases[i].name;
    }
}

} // namespace
} // namespace brinkwall
