// How many times faster than the straightforward loop the engine is, per
// material, in 32-bit and 64-bit samples, at blocks of 1 to 4,096 frames.
// The straightforward loop is the same step, scalar, with its records in
// locals for the block (processStereoStepwise); both loops are called
// through a pointer per block, with the state in memory between blocks, as
// a plug-in's instance keeps it, and the rate multiple read at run time, as
// a plug-in learns it from the host. Each ratio comes from the two loops
// timed in turn, round after round, in one run: the median of each's
// rounds. Needs nothing but the engine, so it runs on every target (the
// Windows builds under wine). Pin it to one core:
//   taskset -c 13 build/linux-x64/bin/speed_table [ROUNDS] [--blocks=1,4,512]
//       [--sweep] [--path=sse2|baseline]
// --sweep measures the shares beyond the threshold the path choice was set
// by; --path forces the loop a processor without AVX2 runs (sse2), or the
// wide path's kernels built for the baseline set.
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "materials.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;
using namespace brinkwall::bench;

template <typename Sample>
using Loop = void (*)(StereoState&, const Sample*, const Sample*, Sample*, Sample*, std::int32_t,
                      std::int32_t);

// Each loop is compiled into its own function, as a plug-in's process call
// holds its loop, and called through a pointer: neither call is inlined
// into the timing loop, neither loop is left to a call of its own.
#if defined(__GNUC__)
#define BENCH_WHOLE __attribute__((flatten))
#else
#define BENCH_WHOLE
#endif

template <typename Sample>
BENCH_WHOLE void engine(StereoState& s, const Sample* a, const Sample* b, Sample* c, Sample* d,
                        std::int32_t n, std::int32_t m)
{
    processStereo(s, a, b, c, d, n, m);
}

template <typename Sample>
BENCH_WHOLE void straightforward(StereoState& s, const Sample* a, const Sample* b, Sample* c, Sample* d,
                                 std::int32_t n, std::int32_t m)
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
    // A plug-in learns its rate multiple from the host: neither loop may
    // have it folded in as a constant.
    static volatile std::int32_t rateMultiple = 1;
    const std::int32_t m = rateMultiple;
    std::size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < frames; done += block) {
        loop(state, &buffers[0][at], &buffers[1][at], &buffers[2][at], &buffers[3][at], n, m);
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
    // Six seconds of material, as long as a round at large blocks: a loop
    // that comes round again within a round lets the branch predictor learn
    // the material's branches (the path choice's, the kernels'), which no
    // real input repeats; over 1.5 s of noise the engine measured 20 %
    // faster than it does over material it has not seen.
    constexpr std::size_t total = 1 << 18;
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
    int rounds = 9;
    bool sweep = false;
    std::vector<std::size_t> blocks = {1, 2, 4, 8, 16, 32, 64, 128, 512, 4096};
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--sweep") {
            sweep = true;
        } else if (arg == "--path=sse2") {
            forceLoopPath(LoopPath::sse2);
        } else if (arg == "--path=baseline") {
            forceLoopPath(LoopPath::wideBaseline);
        } else if (arg.rfind("--blocks=", 0) == 0) {
            blocks.clear();
            for (std::size_t at = 9; at < arg.size();) {
                const std::size_t comma = arg.find(',', at);
                blocks.push_back(static_cast<std::size_t>(std::atoi(arg.substr(at, comma - at).c_str())));
                at = comma == std::string::npos ? arg.size() : comma + 1;
            }
        } else {
            rounds = std::max(1, std::atoi(arg.c_str()));
        }
    }
    const std::vector<Material> table = {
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
    // The shares beyond the threshold the path choice's densities were set by.
    const std::vector<Material> shares = {
        {"1 % beyond", Kind::beyondRandom, 1.0},
        {"2 % beyond", Kind::beyondRandom, 2.0},
        {"3 % beyond", Kind::beyondRandom, 3.0},
        {"5 % beyond", Kind::beyondRandom, 5.0},
        {"7 % beyond", Kind::beyondRandom, 7.0},
        {"10 % beyond", Kind::beyondRandom, 10.0},
        {"14 % beyond", Kind::beyondRandom, 14.0},
        {"20 % beyond", Kind::beyondRandom, 20.0},
        {"30 % beyond", Kind::beyondRandom, 30.0},
        {"noise at 1.0", Kind::noise, 1.0},
        {"noise at 1.2", Kind::noise, 1.2},
        {"noise at 1.5", Kind::noise, 1.5},
        {"runs, 10 % beyond", Kind::beyondRuns, 10.0},
    };
    std::printf("times faster than the straightforward loop, medians of %d rounds\n"
                "(ns per stereo frame at 512 in brackets: engine / straightforward loop)\n",
                rounds);
    for (const bool doubles : {false, true}) {
        std::printf("\n%-26s", doubles ? "64-bit samples" : "32-bit samples");
        for (const std::size_t block : blocks) {
            std::printf("%7zu", block);
        }
        std::printf("   at 512\n");
        for (const Material& m : sweep ? shares : table) {
            std::printf("%-26s", m.name);
            Ratio at512{0.0, 0.0};
            for (const std::size_t block : blocks) {
                const Ratio r =
                    doubles ? measure<double>(m, block, rounds) : measure<float>(m, block, rounds);
                if (block == 512) {
                    at512 = r;
                }
                std::printf("%6.2fx", r.plain / r.engine);
                std::fflush(stdout);
            }
            if (at512.engine > 0.0) {
                std::printf("   (%.2f / %.2f)", at512.engine, at512.plain);
            }
            std::printf("\n");
        }
    }
    return 0;
}
