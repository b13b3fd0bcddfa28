// Coverage-guided fuzzing of the CLAP, VST 3 and LV2 builds: the first byte
// of an input picks the format, the rest is a sequence of host actions on
// one instance through its own records (activation at any rate and block
// size, starts and stops in any order, blocks of any shape with sample bits
// from the input, the buffers and counts a host may get wrong, state bytes,
// the meters' parameter answers for any id and value,
// destroy and make again). LV2 hosts promise valid ports and block sizes,
// so LV2 gets every order and rate but only blocks the host promises.
//   build/fuzz/bin/format_actions_fuzzer -max_total_time=3600 build/fuzz/format-corpus
//   tests/fuzz/format-corpus
#include "fuzz_reader.h"
#include "host/clap_instance.h"
#include "host/lv2_instance.h"
#include "host/vst3_instance.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;
using fuzz::Reader;

std::shared_ptr<const host::ClapLibrary> clapLibrary;
std::shared_ptr<const host::Vst3Module> vst3Module;
std::shared_ptr<const host::Lv2Plugin> lv2Plugin;
// lilv loads an LV2 library per instance and unloads it with the last one;
// the fuzzer reads every loaded module's coverage after each input, so this
// one keeps it loaded.
std::unique_ptr<host::Lv2Instance> lv2Keeper;
vst3::Uid vst3Class{};

constexpr std::size_t most = 4096;

// Stereo material from the input: raw sample bits or small values.
template <typename Sample> struct Buffers {
    std::vector<Sample> inL, inR, outL, outR;
    Sample* inputs[2];
    Sample* outputs[2];

    Buffers(Reader& in, std::size_t frames) : inL(frames), inR(frames), outL(frames), outR(frames)
    {
        const bool raw = in.byte() & 1;
        for (std::size_t i = 0; i < frames && in.more(); ++i) {
            inL[i] = raw ? static_cast<Sample>(sizeof(Sample) == 4 ? in.float32() : in.float64())
                         : static_cast<Sample>(static_cast<std::int8_t>(in.byte()) / 50.0);
            inR[i] = static_cast<Sample>(static_cast<std::int8_t>(in.byte()) / 50.0);
        }
        inputs[0] = inL.data();
        inputs[1] = inR.data();
        outputs[0] = outL.data();
        outputs[1] = outR.data();
    }
    // In place (every output on its input), or separate.
    Sample** out(bool inPlace) { return inPlace ? inputs : outputs; }
};

std::vector<unsigned char> bytes(Reader& in)
{
    std::vector<unsigned char> state(in.bits(1) % 64);
    for (auto& b : state) {
        b = in.byte();
    }
    return state;
}

template <typename Sample> void clapBlock(host::ClapInstance& instance, Reader& in)
{
    const std::uint8_t shape = in.byte();
    const auto frames = static_cast<std::uint32_t>(in.bits(2) % (most + 64));
    Buffers<Sample> b(in, frames);
    if ((shape & 0x80) == 0) {
        instance.process(b.inputs, b.out(shape & 1), frames);
        return;
    }
    // What a careless host may hand over: counts, channels and null buffers.
    Sample* oneNull[] = {b.outL.data(), nullptr};
    clap_audio_buffer inBus{}, outBus{};
    Sample** inArray = (shape & 2) ? nullptr : b.inputs;
    Sample** outArray = (shape & 4) ? oneNull : b.out(shape & 1);
    if constexpr (sizeof(Sample) == 4) {
        inBus.data32 = inArray;
        outBus.data32 = outArray;
    } else {
        inBus.data64 = inArray;
        outBus.data64 = outArray;
    }
    inBus.channel_count = in.byte() % 4;
    outBus.channel_count = in.byte() % 4;
    clap_process process{};
    process.frames_count = frames;
    process.audio_inputs = &inBus;
    process.audio_outputs = &outBus;
    process.audio_inputs_count = (shape >> 3) & 1;
    process.audio_outputs_count = (shape >> 4) & 1;
    instance.plugin()->process(instance.plugin(), &process);
}

// The meters' parameter answers, for any id, value and room for text.
void clapMeters(host::ClapInstance& instance, Reader& in)
{
    const auto* params = instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    const clap_plugin* plugin = instance.plugin();
    const auto id = static_cast<clap_id>(in.byte() % 6);
    clap_param_info info;
    params->get_info(plugin, id, &info);
    double value = 0.0;
    params->get_value(plugin, id, &value);
    char text[64];
    params->value_to_text(plugin, id, in.float64(), text, in.byte() % (sizeof text + 1));
    params->text_to_value(plugin, id, "12.5", &value);
    params->flush(plugin, nullptr, nullptr);
}

void clapActions(Reader& in)
{
    auto instance = host::ClapInstance::create(clapLibrary, "com.saltmoor.brinkwall");
    for (int actions = 0; instance && in.more() && actions < 256; ++actions) {
        switch (in.byte() % 9) {
        case 0:
            instance->deactivate();
            instance->activate(in.float64(), static_cast<std::uint32_t>(in.bits(2)),
                               static_cast<std::uint32_t>(in.bits(2) % (most + 1)));
            break;
        case 1:
            instance->startProcessing();
            break;
        case 2:
            instance->stopProcessing();
            break;
        case 3:
            instance->reset();
            break;
        case 4:
            clapBlock<float>(*instance, in);
            break;
        case 5:
            clapBlock<double>(*instance, in);
            break;
        case 6:
            instance->loadState(bytes(in), 1 + in.bits(1) % 16);
            break;
        case 7:
            clapMeters(*instance, in);
            break;
        default:
            instance = host::ClapInstance::create(clapLibrary, "com.saltmoor.brinkwall");
            break;
        }
    }
}

template <typename Sample> void vst3Block(host::Vst3Instance& instance, Reader& in)
{
    const std::uint8_t shape = in.byte();
    const auto frames = static_cast<std::int32_t>(in.bits(2) % (most + 64));
    Buffers<Sample> b(in, static_cast<std::size_t>(frames));
    if ((shape & 0x80) == 0) {
        instance.process(b.inputs, b.out(shape & 1), frames);
        return;
    }
    Sample* oneNull[] = {b.outL.data(), nullptr};
    vst3::AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = in.byte() % 4;
    outBus.numChannels = in.byte() % 4;
    Sample** inArray = (shape & 2) ? nullptr : b.inputs;
    Sample** outArray = (shape & 4) ? oneNull : b.out(shape & 1);
    if constexpr (sizeof(Sample) == 4) {
        inBus.channelBuffers32 = inArray;
        outBus.channelBuffers32 = outArray;
    } else {
        inBus.channelBuffers64 = inArray;
        outBus.channelBuffers64 = outArray;
    }
    vst3::ProcessData data{};
    // The size of the buffers handed over (which may not be the size the
    // instance was set up for: the actions choose both).
    data.symbolicSampleSize = sizeof(Sample) == 8 ? vst3::kSample64 : vst3::kSample32;
    data.numSamples = (shape & 0x40) ? -frames : frames;
    data.numInputs = (shape >> 4) & 1;
    data.numOutputs = (shape >> 5) & 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    instance.process(data);
}

void vst3Meters(host::Vst3Instance& instance, Reader& in)
{
    host::Vst3Controller* e = instance.controller();
    const auto id = static_cast<std::uint32_t>(in.byte() % 6);
    const double value = in.float64();
    vst3::ParameterInfo info;
    e->vtable->getParameterInfo(e, static_cast<std::int32_t>(in.byte() % 6) - 1, &info);
    vst3::char16 text[128];
    e->vtable->getParamStringByValue(e, id, value, text);
    e->vtable->normalizedParamToPlain(e, id, value);
    e->vtable->plainParamToNormalized(e, id, value);
    e->vtable->getParamNormalized(e, id);
    e->vtable->setParamNormalized(e, id, value);
}

void vst3Actions(Reader& in)
{
    auto instance = host::Vst3Instance::create(vst3Module, vst3Class);
    bool doubles = false;
    for (int actions = 0; instance && in.more() && actions < 256; ++actions) {
        switch (in.byte() % 8) {
        case 0:
            instance->stop();
            doubles = in.byte() & 1;
            instance->start(in.float64(), static_cast<std::int32_t>(in.bits(2) % (most + 1)),
                            doubles ? vst3::kSample64 : vst3::kSample32);
            break;
        case 1:
            instance->stop();
            break;
        case 2:
            instance->restart();
            break;
        case 3:
            vst3Block<float>(*instance, in);
            break;
        case 4:
            vst3Block<double>(*instance, in);
            break;
        case 5: {
            host::MemoryStream stream(bytes(in), 1 + in.bits(1) % 16);
            host::Vst3Component* component = instance->component();
            component->vtable->setState(component, stream.stream());
            break;
        }
        case 6:
            vst3Meters(*instance, in);
            break;
        default:
            instance = host::Vst3Instance::create(vst3Module, vst3Class);
            break;
        }
    }
}

void lv2Actions(Reader& in)
{
    std::unique_ptr<host::Lv2Instance> instance;
    std::uint32_t maxFrames = 1;
    for (int actions = 0; in.more() && actions < 64; ++actions) {
        switch (in.byte() % 3) {
        case 0:
            instance.reset();
            maxFrames = 1 + static_cast<std::uint32_t>(in.bits(2) % most);
            instance = host::Lv2Instance::create(lv2Plugin, in.float64(), maxFrames);
            break;
        case 1:
            if (instance) {
                const auto frames = static_cast<std::uint32_t>(in.bits(2) % (maxFrames + 1));
                const bool inPlace = in.byte() & 1;
                Buffers<float> b(in, frames);
                instance->process(b.inputs, b.out(inPlace), frames);
            }
            break;
        default:
            instance.reset();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string here = host::executableDirectory();
    std::string error;
    clapLibrary = host::ClapLibrary::open(here + "Brinkwall.clap", error);
    vst3Module = host::Vst3Module::open(here + "Brinkwall.vst3", error);
    lv2Plugin = host::Lv2Plugin::open(BRINKWALL_LV2_BUNDLE, error);
    lv2Keeper = lv2Plugin ? host::Lv2Instance::create(lv2Plugin, 48000.0, 64) : nullptr;
    if (!clapLibrary || !vst3Module || !vst3Module->firstEffectClass(vst3Class) || !lv2Keeper) {
        std::fprintf(stderr, "format_actions_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    switch (in.byte() % 3) {
    case 0:
        clapActions(in);
        break;
    case 1:
        vst3Actions(in);
        break;
    default:
        lv2Actions(in);
        break;
    }
    return 0;
}
