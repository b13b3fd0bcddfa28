// Coverage-guided fuzzing of the real VST 2.4 library (the other formats:
// format_actions_fuzzer.cpp): the first byte of an input picks the frame
// loop the library runs (each forced in turn through the fuzz build's hook),
// the rest is a sequence of host actions (any request with any arguments,
// blocks of any length on either path in every buffer layout with sample
// bits from the input and any floating-point mode, rate changes, close and
// reopen). Every answer is checked against the documented one, every block
// against the engine's reference (fuzz_model.h) bit for bit, and every
// buffer a request reads or writes is exactly as large as the interface's
// limit for it, so a write past the limit shows. Run by hand for longer:
//   build/fuzz/bin/vst2_actions_fuzzer -max_total_time=3600 build/fuzz/vst2-corpus tests/fuzz/vst2-corpus
#include "formats/formats.h"
#include "fuzz_model.h"
#include "host/plugin_library.h"
#include "host/vst2_instance.h"
#include "identity/identity.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;
using fuzz::expect;
using fuzz::Layout;
using fuzz::Model;
using fuzz::Reader;

std::unique_ptr<host::PluginLibrary> library;
fuzz::ForceLoop forceLoop;
fuzz::SeedMirror seeds;

VstIntPtr VSTCALLBACK fuzzHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == 1 /* audioMasterVersion */ ? 2400 : 0;
}

// One effect and what the documented behaviour says it holds: the stereo
// state (never reset: not by switching off and on, nor by a new rate), the
// host's rate as a float, the program name.
struct Effect {
    std::unique_ptr<host::Vst2Instance> hosted;
    std::unique_ptr<Model> model;
    float rate = 44100.0f;
    std::string programName = "Default";
    AEffect shape{};

    // Through the entry, or its alias `main` (the name some hosts look up).
    void open(bool alias = false)
    {
        if (hosted) {
            hosted->close();
        }
        hosted = host::Vst2Instance::create(
            alias ? host::vst2Entry(*library, "main") : host::vst2Entry(*library), fuzzHost);
        expect(hosted != nullptr, "the entry made no effect");
        model.reset(new Model(seeds));
        model->metering = false;
        rate = 44100.0f;
        programName = "Default";
        shape = *hosted->record();
        expect(shape.magic == 0x56737450 && shape.numInputs == 2 && shape.numOutputs == 2 &&
                   shape.flags == 0x1030 && shape.numPrograms == 0 && shape.numParams == 0 &&
                   shape.initialDelay == 0 && shape.uniqueID == 0x62726B77,
               "the record differs from the documented one");
    }
    // Hosts read the record at any time: it never changes (the host's own
    // fields aside).
    void expectRecordKept() const
    {
        const AEffect& now = *hosted->record();
        expect(now.magic == shape.magic && now.dispatcher == shape.dispatcher && now.flags == shape.flags &&
                   now.numInputs == shape.numInputs && now.numOutputs == shape.numOutputs &&
                   now.initialDelay == shape.initialDelay && now.uniqueID == shape.uniqueID &&
                   now.version == shape.version && now.processReplacing == shape.processReplacing &&
                   now.processDoubleReplacing == shape.processDoubleReplacing && now.object == shape.object,
               "the record changed under the host");
    }
};

template <typename Sample> void block(Effect& effect, Reader& in)
{
    const std::uint8_t mode = in.byte();
    auto frames = static_cast<VstInt32>(in.bits(2) % 4160);
    if (mode & 0x80) {
        frames = -frames;
    }
    const auto n = static_cast<std::uint32_t>(frames > 0 ? frames : 0);
    Layout<Sample> host(in, n, in.byte() % Layout<Sample>::kinds);
    Layout<Sample> model(host);
    // Exactly the two channel pointers the record declares, or fewer given.
    std::unique_ptr<Sample*[]> inputs(new Sample* [2] { host.inputs[0], host.inputs[1] });
    std::unique_ptr<Sample*[]> outputs(new Sample* [2] { host.outputs[0], host.outputs[1] });
    const int missing = mode & 7;
    if (missing == 5) {
        inputs[0] = nullptr;
    } else if (missing == 6) {
        outputs[1] = nullptr;
    }
    Sample** inArray = missing == 7 ? nullptr : inputs.get();
    Sample** outArray = (mode & 0x78) == 0x78 ? nullptr : outputs.get();
    fuzz::HostMode hostMode(in);
    hostMode.around([&] {
        effect.hosted->process(inArray, outArray, frames);
        return 0;
    });
    const bool processed = frames > 0 && inArray && outArray && inputs[0] && outputs[1];
    if (processed) {
        effect.model->rateMultiple = rateMultipleFor(effect.rate);
        effect.model->process(model.inputs[0], model.inputs[1], model.outputs[0], model.outputs[1], n);
    }
    fuzz::expectSame(host, model,
                     processed ? "VST 2.4 output differs from the engine's reference"
                               : "VST 2.4 touched the buffers of a block it cannot process");
}

// The deprecated accumulating call: harmless, it touches nothing.
void deprecatedBlock(Effect& effect, Reader& in)
{
    const auto frames = static_cast<std::uint32_t>(in.bits(2) % 600);
    Layout<float> host(in, frames, in.byte() % Layout<float>::kinds);
    Layout<float> model(host);
    std::unique_ptr<float*[]> inputs(new float* [2] { host.inputs[0], host.inputs[1] });
    std::unique_ptr<float*[]> outputs(new float* [2] { host.outputs[0], host.outputs[1] });
    AEffect* record = effect.hosted->record();
    record->process(record, inputs.get(), outputs.get(), static_cast<VstInt32>(frames));
    fuzz::expectSame(host, model, "the deprecated process call touched the buffers");
}

// A host's text buffer of exactly the interface's room for the request,
// and what a bounded copy of `text` into it leaves: at most `limit`
// characters, the terminator, nothing after it.
void expectText(const char* buffer, std::size_t size, const std::string& text, std::size_t limit,
                const char* what)
{
    const std::size_t n = text.size() < limit ? text.size() : limit;
    expect(std::memcmp(buffer, text.data(), n) == 0 && buffer[n] == '\0', what);
    for (std::size_t i = n + 1; i < size; ++i) {
        expect(buffer[i] == 'q', "a text was written past its terminator");
    }
}

// The room a host gives each request that writes text: the interface's
// limit and the terminator, no more.
std::size_t textRoom(VstInt32 opcode)
{
    switch (opcode) {
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return kVstMaxProgNameLen + 1;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return kVstMaxParamStrLen + 1;
    case effGetEffectName:
        return kVstMaxEffectNameLen + 1;
    case effGetVendorString:
        return kVstMaxVendorStrLen + 1;
    case effGetProductString:
    case effShellGetNextPlugin:
        return kVstMaxProductStrLen + 1;
    default:
        return 0;
    }
}

void request(Effect& effect, Reader& in)
{
    VstInt32 opcode = in.int32();
    if ((opcode & 0x100) == 0) {
        opcode = static_cast<VstInt32>(static_cast<std::uint32_t>(opcode) % 101);
    }
    if (opcode == effClose) {
        return;
    }
    const VstInt32 index = in.int32();
    auto value = static_cast<VstIntPtr>(in.bits(sizeof(VstIntPtr)));
    const float opt = in.float32();
    const std::uint8_t pointer = in.byte();
    const bool given = pointer % 4 != 0;

    // What the request is handed: text room, a string, a chunk, or for the
    // others a block of any size that must come back untouched.
    std::size_t size = textRoom(opcode);
    std::string string;
    if (opcode == effSetProgramName || opcode == effCanDo) {
        static const char* const known[] = {"plugAsChannelInsert", "plugAsSend", "x2in2out",
                                            "receiveVstMidiEvent", "bypass",     ""};
        string = known[in.byte() % 6];
        if (pointer & 0x10) {
            string.assign(in.byte() % 60, 'a');
            for (char& c : string) {
                c = static_cast<char>(1 + in.byte() % 255);
            }
        }
        size = string.size() + 1;
    } else if (opcode == effGetChunk) {
        size = sizeof(void*);
    } else if (opcode == effSetChunk) {
        size = in.byte() % 40;
        value = static_cast<VstIntPtr>(size);
    } else if (size == 0) {
        size = in.byte() % 200;
    }
    auto buffer = fuzz::room<char>(size, 'q');
    if (opcode == effSetProgramName || opcode == effCanDo) {
        std::memcpy(buffer.get(), string.c_str(), size);
    }
    const std::vector<char> before(buffer.get(), buffer.get() + size);
    const VstIntPtr answer =
        effect.hosted->dispatch(opcode, index, value, given ? buffer.get() : nullptr, opt);
    const bool untouched = std::equal(before.begin(), before.end(), buffer.get());

    VstIntPtr expected = 0;
    bool writes = false;
    switch (opcode) {
    case effSetSampleRate:
    case effSetBlockSizeAndSampleRate:
        effect.rate = opt;
        break;
    case effSetProgramName:
        if (given) {
            effect.programName = string.substr(0, kVstMaxProgNameLen);
        }
        break;
    case effGetProgramName:
        writes = given;
        if (given) {
            expectText(buffer.get(), size, effect.programName, kVstMaxProgNameLen, "program name differs");
        }
        break;
    case effIdentify:
        expected = 0x4E764566;
        break;
    case effGetChunk: {
        void* chunk = nullptr;
        std::memcpy(&chunk, buffer.get(), sizeof chunk);
        writes = given;
        expect(!given || chunk != nullptr, "effGetChunk gave no block");
        break;
    }
    case effGetPlugCategory:
        expected = 1;
        break;
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString: {
        expected = given ? 1 : 0;
        writes = given;
        const char* text = opcode == effGetEffectName     ? product::name
                           : opcode == effGetVendorString ? product::vendor
                                                          : product::vendorAndName;
        if (given) {
            expectText(buffer.get(), size, text, size - 1, "an identity string differs from the product's");
        }
        break;
    }
    case effGetVendorVersion:
        expected = BRINKWALL_VERSION_MAJOR * 1000 + BRINKWALL_VERSION_MINOR * 100 + BRINKWALL_VERSION_PATCH;
        break;
    case effCanDo:
        expected =
            given && (string == "plugAsChannelInsert" || string == "plugAsSend" || string == "x2in2out") ? 1
                                                                                                         : -1;
        break;
    case effGetVstVersion:
        expected = 2400;
        break;
    case effGetCurrentMidiProgram:
        expected = -1;
        break;
    case effSetTotalSampleToProcess:
        expected = value;
        break;
    default:
        break;
    }
    expect(answer == expected, "a request gave other than its documented answer");
    expect(writes || untouched, "a request wrote where it writes nothing");
    effect.expectRecordKept();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* given = std::getenv("BRINKWALL_VST2_LIBRARY");
    const std::string path =
        given ? given : host::executableDirectory() + formats::row(formats::Format::vst2).location;
    std::string error;
    library = host::PluginLibrary::open(path, error);
    if (!library) {
        std::fprintf(stderr, "vst2_actions_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    forceLoop = fuzz::loopHookOf(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    // The SSE2 loop, the wide path's baseline kernel, its AVX2 kernel (where
    // the processor has it), or the library's own choice.
    forceLoop(in.byte() % 4);
    Effect effect;
    effect.open();
    int actions = 0;
    while (in.more() && ++actions < 256) {
        switch (in.byte() % 8) {
        case 0:
            request(effect, in);
            break;
        case 1:
            block<float>(effect, in);
            break;
        case 2:
            block<double>(effect, in);
            break;
        case 3: {
            const float rate = in.float32();
            expect(effect.hosted->dispatch(effSetSampleRate, 0, 0, nullptr, rate) == 0,
                   "effSetSampleRate answered");
            effect.rate = rate;
            break;
        }
        case 4:
            effect.open(in.byte() & 1);
            break;
        case 5: {
            AEffect* record = effect.hosted->record();
            const VstInt32 index = in.int32();
            record->setParameter(record, index, in.float32());
            expect(record->getParameter(record, index) == 0.0f,
                   "a parameter that does not exist has a value");
            break;
        }
        case 6:
            expect(effect.hosted->dispatch(effMainsChanged, 0, in.byte() & 1) == 0,
                   "effMainsChanged answered");
            break;
        default:
            deprecatedBlock(effect, in);
            break;
        }
    }
    return 0;
}
