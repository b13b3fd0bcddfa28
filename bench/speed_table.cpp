// How many times faster than the straightforward loop the engine is, per
// material, in 32-bit and 64-bit samples, at blocks of 1, 4, 512 and 4,096
// frames. The straightforward loop is the same step, scalar, with its
// records in locals for the block (processStereoStepwise); both loops are
// called through a pointer per block, with the state in memory between
// blocks, as a plug-in's instance keeps it. Each ratio comes from the two
// loops timed in turn, round after round, in one run: the median of each's
// rounds. Needs nothing but the engine, so it runs on every target (the
// Windows builds under wine). Pin it to one core:
//   taskset -c 3 build/linux-x64/bin/speed_table [ROUNDS]
#include "engine/stereo_processor.h"
#include "materials.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace brinkwall;
using namespace brinkwall::bench;

template <typename Sample>
using Loop = void (*)(StereoState&, const Sample*, const Sample*, Sample*, Sample*, std::int32_t,
                      std::int32_t);

template <typename Sample>
void engine(StereoState& s, const Sample* a, const Sample* b, Sample* c, Sample* d, std::int32_t n,
            std::int32_t m)
{
    processStereo(s, a, b, c, d, n, m);
}

template <typename Sample>
void straightforward(StereoState& s, const Sample* a, const Sample* b, Sample* c, Sample* d, std::int32_t n,
                     std::int32_t m)
{
    processStereoStepwise(s, a, b, c, d, n, m);
}

// ns per stereo frame of `loop` over about `frames` frames in blocks of `block`.
template <typename Sample>
double timeOnce(Loop<Sample> volatile const& loop, std::vector<Sample> (&buffers)[4], StereoState& state,
                std::size_t block, std::size_t frames)
{
    const std::size_t total = buffers[0].size();
    const auto n = static_cast<std::int32_t>(block);
    std::size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < frames; done += block) {
        loop(state, &buffers[0][at], &buffers[1][at], &buffers[2][at], &buffers[3][at], n, 1);
        at = at + 2 * block > total ? 0 : at + block;
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(frames / block * block);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Ratio {
    double engine, plain;
};

template <typename Sample> Ratio measure(const Material& m, std::size_t block, int rounds)
{
    constexpr std::size_t total = 1 << 16;
    std::vector<Sample> buffers[4];
    for (int c = 0; c < 2; ++c) {
        const std::vector<double> v =
            generate(m, total, static_cast<std::uint64_t>(c + 1), sizeof(Sample) == 4);
        buffers[c].assign(v.begin(), v.end());
        buffers[c + 2].resize(total);
    }
    static volatile const Loop<Sample> fast = engine<Sample>, plain = straightforward<Sample>;
    StereoState a, b;
    a.leftJitter.state = b.leftJitter.state = 4294967255u;
    a.rightJitter.state = b.rightJitter.state = 4294948829u;
    // About 2 ms a round at tiny blocks, 6 ms at large ones.
    const std::size_t frames = block < 64 ? 1u << 18 : 1u << 20;
    timeOnce<Sample>(fast, buffers, a, block, frames / 4);
    timeOnce<Sample>(plain, buffers, b, block, frames / 4);
    std::vector<double> f, p;
    for (int r = 0; r < rounds; ++r) {
        f.push_back(timeOnce<Sample>(fast, buffers, a, block, frames));
        p.push_back(timeOnce<Sample>(plain, buffers, b, block, frames));
    }
    return {median(f), median(p)};
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const Material table[] = {
        {"quiet sine 0.5, 997 Hz", Kind::quietSine, 997.0},
        {"quiet partials", Kind::quiet},
        {"sine 2.0, 997 Hz", Kind::sine, 997.0},
        {"hot partials (long runs)", Kind::hot},
        {"sine 2.0, 16 kHz", Kind::sine, 16000.0},
        {"noise at 1.0", Kind::noise, 1.0},
        {"noise at 2.0", Kind::noise, 2.0},
        {"5 % beyond", Kind::beyondRandom, 5.0},
        {"10 % beyond", Kind::beyondRandom, 10.0},
        {"20 % beyond", Kind::beyondRandom, 20.0},
    };
    const std::size_t blocks[] = {1, 4, 512, 4096};
    std::printf("times faster than the straightforward loop, medians of %d rounds\n"
                "(ns per stereo frame at 512 in brackets: engine / straightforward loop)\n",
                rounds);
    for (const bool doubles : {false, true}) {
        std::printf("\n%-26s%11s%11s%11s%11s   at 512\n", doubles ? "64-bit samples" : "32-bit samples",
                    "block 1", "block 4", "block 512", "block 4096");
        for (const Material& m : table) {
            std::printf("%-26s", m.name);
            Ratio at512{0.0, 0.0};
            for (const std::size_t block : blocks) {
                const Ratio r =
                    doubles ? measure<double>(m, block, rounds) : measure<float>(m, block, rounds);
                if (block == 512) {
                    at512 = r;
                }
                std::printf("%10.2fx", r.plain / r.engine);
                std::fflush(stdout);
            }
            std::printf("   (%.2f / %.2f)\n", at512.engine, at512.plain);
        }
    }
    return 0;
}
