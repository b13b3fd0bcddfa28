// ns per stereo frame. Run:
//   build/linux-x64/bin/engine_bench
// Every material through the loop the plug-in chooses here (Fast), each path
// forced (Sse2, Wide), the readable reference, and the straightforward scalar
// loop of the same step with its state in locals (Plain, the stepwise loop:
// the yardstick a careful hand-written clipper would reach); then the whole
// plug-in driven through its record, and the floor of one packed division
// per frame.
#include "engine/ieee_mode.h"
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "formats/formats.h"
#include "host/plugin_library.h"
#include "host/stereo_effect.h"
#include "materials.h"
#include "product/metered_stereo.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace brinkwall;
using namespace brinkwall::bench;

void countFrames(benchmark::State& state, std::size_t block)
{
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["ns/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Sample>
void floorLoop(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::int32_t frames)
{
    const __m128d numerator = _mm_set1_pd(outputCeiling);
    const __m128d one = _mm_set1_pd(1.0);
    for (std::int32_t i = 0; i < frames; ++i) {
        const __m128d x = _mm_set_pd(static_cast<double>(inR[i]), static_cast<double>(inL[i]));
        const __m128d r = _mm_div_pd(numerator, _mm_add_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), one));
        outL[i] = static_cast<Sample>(_mm_cvtsd_f64(r));
        outR[i] = static_cast<Sample>(_mm_cvtsd_f64(_mm_unpackhi_pd(r, r)));
    }
}

enum class Loop { fast, sse2, wide, reference, plain, floor };

// Forces a frame loop for one benchmark, as the tests do.
struct ForcedPath {
    explicit ForcedPath(Loop loop)
    {
        if (loop == Loop::sse2) {
            forceLoopPath(LoopPath::sse2);
        } else if (loop == Loop::wide) {
            forceLoopPath(LoopPath::wideAvx2);
        }
    }
    ~ForcedPath() { chooseLoopPathAutomatically(); }
};

template <typename Sample>
void engineLoop(benchmark::State& state, Material material, Loop loop, std::int32_t rateMultiple)
{
    if (loop == Loop::wide && !wide::avx2Usable()) {
        state.SkipWithError("this processor or system does not run AVX2 code");
        return;
    }
    const ForcedPath forced(loop);
    const auto block = static_cast<std::size_t>(state.range(0));
    Buffers<Sample> b(material);
    StereoState stereo;
    stereo.leftJitter.state = 4294967255u;
    stereo.rightJitter.state = 4294948829u;
    std::size_t at = 0;
    for (auto _ : state) {
        const auto n = static_cast<std::int32_t>(block);
        switch (loop) {
        case Loop::fast:
        case Loop::sse2:
        case Loop::wide:
            processStereo(stereo, &b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n, rateMultiple);
            break;
        case Loop::reference:
            processStereoReference(stereo, &b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n, rateMultiple);
            break;
        case Loop::plain:
            processStereoStepwise(stereo, &b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n, rateMultiple);
            break;
        case Loop::floor:
            floorLoop(&b.inL[at], &b.inR[at], &b.outL[at], &b.outR[at], n);
            break;
        }
        // The state lives in memory between blocks, as in a plug-in's
        // instance: a loop inlined here must not keep it in registers from
        // one block to the next, which no host call allows.
        benchmark::DoNotOptimize(stereo);
        benchmark::ClobberMemory();
        at = at + 2 * block > b.total ? 0 : at + block;
    }
    countFrames(state, block);
}

// A plug-in through the host seam as a host drives it, block after block:
// Brinkwall's VST 2.4 library unless another build is named.
template <typename Sample>
void pluginLoop(benchmark::State& state, Material material, const std::string& location)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    std::string error;
    const auto effect = host::openStereoEffect(
        location, sizeof(Sample) == sizeof(float) ? host::SampleSize::single : host::SampleSize::twice,
        error);
    if (!effect || !effect->start(44100.0, block)) {
        state.SkipWithError(effect ? "the plug-in would not start" : error.c_str());
        return;
    }
    Buffers<Sample> b(material);
    std::size_t at = 0;
    const auto step = static_cast<std::size_t>(block);
    for (auto _ : state) {
        Sample* inputs[] = {&b.inL[at], &b.inR[at]};
        Sample* outputs[] = {&b.outL[at], &b.outR[at]};
        effect->process(inputs, outputs, block);
        benchmark::ClobberMemory();
        at = at + 2 * step > b.total ? 0 : at + step;
    }
    countFrames(state, step);
}

// The stereo instance the CLAP, VST 3 and LV2 builds run, as they call it,
// with its clip meters on or forced off: their cost is the ratio.
template <typename Sample>
void meteredLoop(benchmark::State& state, Material material, bool metering, bool inPlace)
{
    const auto block = static_cast<std::uint32_t>(state.range(0));
    Buffers<Sample> b(material);
    auto instance = std::make_unique<MeteredStereo>();
    instance->setHostRate(44100.0);
    instance->stereo.stereo.leftJitter.state = 4294967255u;
    instance->stereo.stereo.rightJitter.state = 4294948829u;
    instance->metering = metering;
    std::size_t at = 0;
    for (auto _ : state) {
        const IeeeDefaultMode mode;
        if (inPlace) {
            std::copy(&b.inL[at], &b.inL[at] + block, &b.outL[at]);
            std::copy(&b.inR[at], &b.inR[at] + block, &b.outR[at]);
        }
        const Sample* inL = inPlace ? &b.outL[at] : &b.inL[at];
        const Sample* inR = inPlace ? &b.outR[at] : &b.inR[at];
        instance->process<Sample>(inL, inR, &b.outL[at], &b.outR[at], block);
        benchmark::ClobberMemory();
        at = at + 2 * block > b.total ? 0 : at + block;
    }
    countFrames(state, block);
}

template <typename Sample> void vstPluginLoop(benchmark::State& state, Material material)
{
    pluginLoop<Sample>(state, material,
                       host::executableDirectory() + formats::row(formats::Format::vst2).location);
}

// The plug-in as a host with flush-to-zero and denormals-are-zero on its
// audio thread calls it: the mode switch then really changes the register.
void pluginHostFlushing(benchmark::State& state, Material material)
{
    const unsigned int hostMode = _mm_getcsr();
    _mm_setcsr(0x9FC0u);
    vstPluginLoop<float>(state, material);
    _mm_setcsr(hostMode);
}

// What a block pays for holding the default mode.
void ieeeModeSwitch(benchmark::State& state)
{
    for (auto _ : state) {
        const IeeeDefaultMode mode;
        benchmark::ClobberMemory();
    }
}

const Material quiet{"Quiet", Kind::quiet}, hot{"Hot", Kind::hot};

const Material materials[] = {
    quiet,
    {"Clipped2", Kind::clipped2},
    hot,
    {"Denormal", Kind::denormal},
    {"Noise2", Kind::noise, 2.0},
    {"Noise1", Kind::noise, 1.0},
    {"QuietSine997", Kind::quietSine, 997.0},
    {"Sine997", Kind::sine, 997.0},
    {"Sine8k", Kind::sine, 8000.0},
    {"Sine12k", Kind::sine, 12000.0},
    {"Sine16k", Kind::sine, 16000.0},
    {"Beyond0", Kind::beyondRandom, 0.0},
    {"Beyond0.1", Kind::beyondRandom, 0.1},
    {"Beyond1", Kind::beyondRandom, 1.0},
    {"Beyond2", Kind::beyondRandom, 2.0},
    {"Beyond5", Kind::beyondRandom, 5.0},
    {"Beyond10", Kind::beyondRandom, 10.0},
    {"Beyond20", Kind::beyondRandom, 20.0},
    {"Beyond50", Kind::beyondRandom, 50.0},
    {"Beyond100", Kind::beyondRandom, 100.0},
    {"Runs1", Kind::beyondRuns, 1.0},
    {"Runs10", Kind::beyondRuns, 10.0},
    {"Runs50", Kind::beyondRuns, 50.0},
    {"Runs100", Kind::beyondRuns, 100.0},
};

void registerAll()
{
    const struct {
        const char* name;
        Loop loop;
    } loops[] = {{"Fast", Loop::fast},
                 {"Sse2", Loop::sse2},
                 {"Wide", Loop::wide},
                 {"Plain", Loop::plain},
                 {"Reference", Loop::reference}};
    // Names read <Material><Loop><Sample>/<block>, e.g. Noise2PlainDouble/512.
    for (const Material& m : materials) {
        for (const auto& l : loops) {
            const std::string base = std::string(m.name) + l.name;
            auto* f = benchmark::RegisterBenchmark((base + "Float").c_str(), engineLoop<float>, m, l.loop, 1);
            auto* d =
                benchmark::RegisterBenchmark((base + "Double").c_str(), engineLoop<double>, m, l.loop, 1);
            for (auto* b : {f, d}) {
                if (l.loop == Loop::reference) {
                    b->Arg(512);
                } else {
                    b->Arg(1)->Arg(4)->Arg(8)->Arg(64)->Arg(512)->Arg(4096);
                }
            }
        }
    }
    for (const Material& m : {quiet, hot}) {
        for (const auto& l : loops) {
            const std::string name = std::string(m.name) + "Rate16" + l.name + "Double";
            benchmark::RegisterBenchmark(name.c_str(), engineLoop<double>, m, l.loop, 16)->Arg(512);
        }
    }
    benchmark::RegisterBenchmark("FloorFloat", engineLoop<float>, quiet, Loop::floor, 1)->Arg(512);
    benchmark::RegisterBenchmark("FloorDouble", engineLoop<double>, quiet, Loop::floor, 1)->Arg(512);
    // The plug-in takes whichever path the processor allows, as a host sees it.
    for (const Material& m : materials) {
        const std::string name = std::string("Plugin") + m.name;
        for (auto* b : {benchmark::RegisterBenchmark((name + "Float").c_str(), vstPluginLoop<float>, m),
                        benchmark::RegisterBenchmark((name + "Double").c_str(), vstPluginLoop<double>, m)}) {
            b->Arg(1)->Arg(4)->Arg(8)->Arg(64)->Arg(512);
        }
    }
    benchmark::RegisterBenchmark("PluginQuietFloatHostFlushing", pluginHostFlushing, quiet)->Arg(1)->Arg(512);
    // The other builds of this target, at a host's usual block, named for
    // their tags (PluginClapHotFloat).
    std::vector<std::pair<std::string, std::string>> builds;
    for (const formats::Row& row : formats::table) {
        if (row.built && row.format != formats::Format::vst2) {
            std::string name = row.tag;
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
            builds.emplace_back(name, host::executableDirectory() + row.location);
        }
    }
    for (const auto& [format, location] : builds) {
        for (const Material& m : materials) {
            benchmark::RegisterBenchmark(
                ("Plugin" + format + m.name + "Float").c_str(),
                [m, where = location](benchmark::State& state) { pluginLoop<float>(state, m, where); })
                ->Arg(512);
        }
    }
    // Names read Metered<Material><Sample> and MetersOff<Material><Sample>,
    // with InPlace after the material for a host that processes in place
    // (the input copied into the output buffers first, in both).
    for (const Material& m : materials) {
        for (const bool on : {true, false}) {
            for (const bool inPlace : {false, true}) {
                const std::string name =
                    std::string(on ? "Metered" : "MetersOff") + m.name + (inPlace ? "InPlace" : "");
                benchmark::RegisterBenchmark((name + "Float").c_str(), meteredLoop<float>, m, on, inPlace)
                    ->Arg(512);
                benchmark::RegisterBenchmark((name + "Double").c_str(), meteredLoop<double>, m, on, inPlace)
                    ->Arg(512);
            }
        }
    }
    benchmark::RegisterBenchmark("IeeeModeSwitch", ieeeModeSwitch);
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
