// ns per stereo frame of the stereo processor. Run:
//   build/linux-x64/bin/engine_bench
#include "engine/stereo_processor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace brinkwall;

enum class Material { quiet, hot, denormal };

// Deterministic material: a few partials below the threshold (quiet), the
// same driven 3x so most frames clip (hot), or a signal in the subnormal range.
std::vector<double> material(Material kind, std::size_t frames, double phase)
{
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) + phase;
        const double v = 0.5 * std::sin(t * 0.031) + 0.25 * std::sin(t * 0.173) + 0.1 * std::sin(t * 0.71);
        switch (kind) {
        case Material::quiet:
            out[i] = v;
            break;
        case Material::hot:
            out[i] = v * 3.0 + (v > 0 ? 0.5 : -0.5);
            break;
        case Material::denormal:
            out[i] = v * 1.0e-310;
            break;
        }
    }
    return out;
}

template <typename Sample>
void processBlocks(benchmark::State& state, Material kind, std::int32_t rateMultiple)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::size_t total = 1 << 16;
    const auto l = material(kind, total, 0.0);
    const auto r = material(kind, total, 17.0);
    const std::vector<Sample> inL(l.begin(), l.end()), inR(r.begin(), r.end());
    std::vector<Sample> outL(total), outR(total);

    ChannelClipper leftClipper, rightClipper;
    JitterSource leftJitter, rightJitter;
    leftJitter.state = 4294967255u;
    rightJitter.state = 4294948829u;
    const StereoRecords records{leftClipper, rightClipper, leftJitter, rightJitter};

    std::size_t offset = 0;
    for (auto _ : state) {
        processStereo(records, inL.data() + offset, inR.data() + offset, outL.data() + offset,
                      outR.data() + offset, static_cast<std::int32_t>(block), rateMultiple);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        offset = offset + 2 * block > total ? 0 : offset + block;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
    state.counters["ns/frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(block),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define BRINKWALL_BENCH(name, kind, rate)                                                                    \
    void name##Float(benchmark::State& s)                                                                    \
    {                                                                                                        \
        processBlocks<float>(s, kind, rate);                                                                 \
    }                                                                                                        \
    void name##Double(benchmark::State& s)                                                                   \
    {                                                                                                        \
        processBlocks<double>(s, kind, rate);                                                                \
    }                                                                                                        \
    BENCHMARK(name##Float)->Arg(64)->Arg(512)->Arg(4096);                                                    \
    BENCHMARK(name##Double)->Arg(64)->Arg(512)->Arg(4096)

BRINKWALL_BENCH(Quiet, Material::quiet, 1);
BRINKWALL_BENCH(HotRate1, Material::hot, 1);
BRINKWALL_BENCH(HotRate16, Material::hot, 16);
BRINKWALL_BENCH(Denormal, Material::denormal, 1);

} // namespace

BENCHMARK_MAIN();
