// ns per stereo frame. Run:
//   build/linux-x64/bin/engine_bench
// Compares the fast loop with the readable reference, with the floor of the
// work no loop can avoid (one packed two-lane division per frame, plus
// reading and writing the samples), and with the whole plug-in driven through
// its record.
#include "engine/ieee_mode.h"
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "host/hosted_effect.h"
#include "vst/effect_opcodes.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace brinkwall;

enum class Material { quiet, hot, denormal, clipped2 };

// Deterministic material: a few partials below the threshold (quiet), the
// same driven 3x so most frames clip (hot), the same scaled so that 2 % of
// samples are beyond the threshold (clipped2), or a signal in the subnormal
// range.
std::vector<double> material(Material kind, std::size_t frames, double phase, bool forFloat)
{
    if (kind == Material::clipped2) {
        std::vector<double> out = material(Material::quiet, frames, phase, forFloat);
        std::vector<double> sizes;
        for (double v : out) {
            sizes.push_back(std::fabs(v));
        }
        std::sort(sizes.begin(), sizes.end());
        const double scale = clipThreshold / sizes[sizes.size() * 98 / 100];
        for (double& v : out) {
            v *= scale;
        }
        return out;
    }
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
        // Subnormal in the sample type itself.
        case Material::denormal:
            out[i] = v * (forFloat ? 1.0e-39 : 1.0e-310);
            break;
        case Material::clipped2:
            break;
        }
    }
    return out;
}

enum class Loop { fast, reference, floor };

template <typename Sample>
void floorLoop(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t frames)
{
    const __m128d numerator = _mm_set1_pd(0.94);
    const __m128d one = _mm_set1_pd(1.0);
    for (std::int32_t i = 0; i < frames; ++i) {
        const __m128d x = _mm_set_pd(static_cast<double>(inR[i]), static_cast<double>(inL[i]));
        const __m128d r = _mm_div_pd(numerator, _mm_add_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), one));
        outL[i] = static_cast<Sample>(_mm_cvtsd_f64(r));
        outR[i] = static_cast<Sample>(_mm_cvtsd_f64(_mm_unpackhi_pd(r, r)));
    }
}

template <typename Sample> struct Buffers {
    static constexpr std::size_t total = 1 << 16;
    std::vector<Sample> inL, inR, outL, outR;
    Buffers(Material kind)
    {
        const auto l = material(kind, total, 0.0, sizeof(Sample) == 4);
        const auto r = material(kind, total, 17.0, sizeof(Sample) == 4);
        inL.assign(l.begin(), l.end());
        inR.assign(r.begin(), r.end());
        outL.resize(total);
        outR.resize(total);
    }
};

void countFrames(benchmark::State& state, std::size_t block)
{
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["ns/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Forces a frame loop for one benchmark, as the tests do.
struct ForcedPath {
    explicit ForcedPath(LoopPath path) { forceLoopPath(path); }
    ~ForcedPath() { chooseLoopPathAutomatically(); }
};

template <typename Sample, Loop loop>
void engineLoop(benchmark::State& state, Material kind, std::int32_t rateMultiple,
                LoopPath path = LoopPath::sse2)
{
    if (path == LoopPath::wideAvx2 && !wide::avx2Usable()) {
        state.SkipWithError("this processor or system does not run AVX2 code");
        return;
    }
    const ForcedPath forced(path);
    const auto block = static_cast<std::size_t>(state.range(0));
    Buffers<Sample> b(kind);
    ChannelClipper leftClipper, rightClipper;
    JitterSource leftJitter, rightJitter;
    leftJitter.state = 4294967255u;
    rightJitter.state = 4294948829u;
    const StereoRecords records{leftClipper, rightClipper, leftJitter, rightJitter};
    std::size_t at = 0;
    for (auto _ : state) {
        const auto n = static_cast<std::int32_t>(block);
        if constexpr (loop == Loop::fast) {
            processStereo(records, &b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n, rateMultiple);
        } else if constexpr (loop == Loop::reference) {
            processStereoReference(records, &b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n,
                                   rateMultiple);
        } else {
            floorLoop(&b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n);
        }
        benchmark::ClobberMemory();
        at = at + 2 * block > b.total ? 0 : at + block;
    }
    countFrames(state, block);
}

template <typename Sample> void pluginLoop(benchmark::State& state, Material kind)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    std::string error;
    const auto library = host::PluginLibrary::open(host::defaultPluginPath(), error);
    if (!library) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto effect = host::HostedEffect::create(library->entry(), host::plainHostCallback);
    effect->start(44100.0f, static_cast<VstInt32>(block));
    Buffers<Sample> b(kind);
    std::size_t at = 0;
    for (auto _ : state) {
        Sample* inputs[] = {&b.inL[at], &b.inR[at]};
        Sample* outputs[] = {&b.outL[at], &b.outR[at]};
        effect->process(inputs, outputs, static_cast<VstInt32>(block));
        benchmark::ClobberMemory();
        at = at + 2 * block > b.total ? 0 : at + block;
    }
    countFrames(state, block);
}

// Each material through the SSE2 loop and through the wide path (AVX2).
#define ENGINE_BENCH(name, kind, rate)                                                                       \
    void name##Float(benchmark::State& s)                                                                    \
    {                                                                                                        \
        engineLoop<float, Loop::fast>(s, kind, rate);                                                        \
    }                                                                                                        \
    void name##Double(benchmark::State& s)                                                                   \
    {                                                                                                        \
        engineLoop<double, Loop::fast>(s, kind, rate);                                                       \
    }                                                                                                        \
    void name##FloatWide(benchmark::State& s)                                                                \
    {                                                                                                        \
        engineLoop<float, Loop::fast>(s, kind, rate, LoopPath::wideAvx2);                                    \
    }                                                                                                        \
    void name##DoubleWide(benchmark::State& s)                                                               \
    {                                                                                                        \
        engineLoop<double, Loop::fast>(s, kind, rate, LoopPath::wideAvx2);                                   \
    }                                                                                                        \
    BENCHMARK(name##Float)->Arg(64)->Arg(512)->Arg(4096);                                                    \
    BENCHMARK(name##Double)->Arg(64)->Arg(512)->Arg(4096);                                                   \
    BENCHMARK(name##FloatWide)->Arg(64)->Arg(512)->Arg(4096);                                                \
    BENCHMARK(name##DoubleWide)->Arg(64)->Arg(512)->Arg(4096)

ENGINE_BENCH(Quiet, Material::quiet, 1);
ENGINE_BENCH(Clipped2, Material::clipped2, 1);
ENGINE_BENCH(HotRate1, Material::hot, 1);
ENGINE_BENCH(HotRate16, Material::hot, 16);
ENGINE_BENCH(Denormal, Material::denormal, 1);

void ReferenceQuietFloat(benchmark::State& s)
{
    engineLoop<float, Loop::reference>(s, Material::quiet, 1);
}
void ReferenceQuietDouble(benchmark::State& s)
{
    engineLoop<double, Loop::reference>(s, Material::quiet, 1);
}
void ReferenceHotRate1Double(benchmark::State& s)
{
    engineLoop<double, Loop::reference>(s, Material::hot, 1);
}
void FloorFloat(benchmark::State& s)
{
    engineLoop<float, Loop::floor>(s, Material::quiet, 1);
}
void FloorDouble(benchmark::State& s)
{
    engineLoop<double, Loop::floor>(s, Material::quiet, 1);
}
void PluginQuietFloat(benchmark::State& s)
{
    pluginLoop<float>(s, Material::quiet);
}
void PluginQuietDouble(benchmark::State& s)
{
    pluginLoop<double>(s, Material::quiet);
}
// The plug-in takes whichever path the processor allows, as a host sees it.
void PluginHotFloat(benchmark::State& s)
{
    pluginLoop<float>(s, Material::hot);
}
void PluginHotDouble(benchmark::State& s)
{
    pluginLoop<double>(s, Material::hot);
}
BENCHMARK(ReferenceQuietFloat)->Arg(512);
BENCHMARK(ReferenceQuietDouble)->Arg(512);
BENCHMARK(ReferenceHotRate1Double)->Arg(512);
BENCHMARK(FloorFloat)->Arg(512);
BENCHMARK(FloorDouble)->Arg(512);
// The plug-in as a host with flush-to-zero and denormals-are-zero on its
// audio thread calls it: the mode switch then really changes the register.
void PluginQuietFloatHostFlushing(benchmark::State& s)
{
    const unsigned int hostMode = _mm_getcsr();
    _mm_setcsr(0x9FC0u);
    pluginLoop<float>(s, Material::quiet);
    _mm_setcsr(hostMode);
}
// What a block pays for processing in the default mode: one save, two loads.
void IeeeModeSwitch(benchmark::State& s)
{
    for (auto _ : s) {
        const IeeeDefaultMode mode;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PluginQuietFloat)->Arg(64)->Arg(512);
BENCHMARK(PluginQuietDouble)->Arg(64)->Arg(512);
BENCHMARK(PluginHotFloat)->Arg(64)->Arg(512);
BENCHMARK(PluginHotDouble)->Arg(64)->Arg(512);
BENCHMARK(PluginQuietFloatHostFlushing)->Arg(64)->Arg(512);
BENCHMARK(IeeeModeSwitch);

} // namespace

BENCHMARK_MAIN();
