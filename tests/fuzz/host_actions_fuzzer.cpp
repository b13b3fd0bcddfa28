// Coverage-guided fuzzing of the real VST 2.4 library (the other formats:
// format_actions_fuzzer.cpp): every input is a sequence of
// host actions (any request with any arguments, blocks of any length on
// either path with sample bits from the input, rate changes, close and
// reopen). Run by hand for longer:
//   build/fuzz/bin/host_actions_fuzzer -max_total_time=3600 build/fuzz/host-corpus tests/fuzz/corpus
#include "fuzz_reader.h"
#include "host/hosted_effect.h"
#include "interfaces/vst2_effect_opcodes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;
using fuzz::Reader;

// Opened once in LLVMFuzzerInitialize and kept for the whole run, since each input creates its
// effects from this library's entry.
std::unique_ptr<host::PluginLibrary> library;

VstIntPtr VSTCALLBACK fuzzHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == 1 /* audioMasterVersion */ ? 2400 : 0;
}

template <typename Sample> void block(host::HostedEffect& effect, Reader& in)
{
    const std::uint8_t mode = in.byte();
    // The length is 0 to 2047, and the top bit of mode negates it: bytes 05 00 give 5 frames, or
    // -5 with 0x80 set.
    VstInt32 frames = static_cast<VstInt32>(in.bits(2) % 2048);
    if (mode & 0x80) {
        frames = -frames;
    }
    // A negative count still reaches the effect below, but the buffers are then empty, as for a
    // block of zero frames.
    const auto n = static_cast<std::size_t>(frames > 0 ? frames : 0);
    std::vector<Sample> inL(n), inR(n), outL(n), outR(n);
    const bool raw = (mode & 0x40) != 0;
    // When the input runs out, the remaining samples keep the zeros the vectors were built with.
    for (std::size_t i = 0; i < n && in.more(); ++i) {
        // Raw bits can form NaN, infinities and denormals; the other branch gives -2.56 to 2.54.
        // The right channel takes small values in both modes.
        inL[i] = raw ? static_cast<Sample>(sizeof(Sample) == 4 ? in.float32() : in.float64())
                     : static_cast<Sample>(static_cast<std::int8_t>(in.byte()) / 50.0);
        inR[i] = static_cast<Sample>(static_cast<std::int8_t>(in.byte()) / 50.0);
    }
    Sample* inputs[] = {inL.data(), inR.data()};
    Sample* outputs[] = {outL.data(), outR.data()};
    Sample* missing[] = {nullptr, inR.data()};
    // Low bits 3 pass no input array, 2 an array whose left channel is null, and 0 or 1 two valid
    // channels.
    Sample** inArray = (mode & 3) == 3 ? nullptr : ((mode & 3) == 2 ? missing : inputs);
    Sample** outArray = (mode & 4) ? inputs : outputs; // in place, or separate
    effect.process(inArray, outArray, frames);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* path = std::getenv("BRINKWALL_PLUGIN");
    std::string error;
    library = host::PluginLibrary::open(path ? path : host::defaultPluginPath(), error);
    if (!library) {
        std::fprintf(stderr, "host_actions_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    auto effect = host::HostedEffect::create(library->entry(), fuzzHost);
    if (!effect) {
        std::abort();
    }
    int actions = 0;
    // Runs at most 255 actions. One whose arguments are cut short still runs, with zeros for the
    // missing bytes.
    while (in.more() && ++actions < 256) {
        switch (in.byte() % 7) {
        case 0: {
            VstInt32 opcode = in.int32();
            // Bit 0x100 lets an opcode through unchanged, negative ones included. Others fold into
            // 0 to 100, so 205 becomes 3; the unsigned cast keeps the remainder from being
            // negative.
            if ((opcode & 0x100) == 0) {
                opcode = static_cast<VstInt32>(static_cast<std::uint32_t>(opcode) % 101);
            }
            // This request ends the plugin instance, which later actions still use; closing is
            // left to case 4, which also makes a replacement.
            if (opcode == effClose) {
                break;
            }
            const VstInt32 index = in.int32();
            const auto value = static_cast<VstIntPtr>(in.bits(sizeof(VstIntPtr)));
            const float opt = in.float32();
            const std::uint8_t pointer = in.byte();
            // Remainder 0 sends a null pointer, 1 a zero-filled buffer and 2 one filled from the
            // input.
            if (pointer % 3 == 0) {
                effect->dispatch(opcode, index, value, nullptr, opt);
            } else {
                // Hosts give at least the interface's string room; the bytes
                // and the length beyond that come from the input, always
                // zero-terminated as strings must be.
                std::vector<char> buffer(128 + in.bits(2) % 2048);
                for (std::size_t i = 0; i + 1 < buffer.size() && in.more() && pointer % 3 == 2; ++i) {
                    buffer[i] = static_cast<char>(in.byte());
                }
                buffer.back() = '\0';
                effect->dispatch(opcode, index, value, buffer.data(), opt);
            }
            break;
        }
        case 1:
            block<float>(*effect, in);
            break;
        case 2:
            block<double>(*effect, in);
            break;
        case 3:
            effect->dispatch(effSetSampleRate, 0, 0, nullptr, in.float32());
            break;
        case 4:
            // The assignment below destroys the old wrapper only after the new effect exists, so
            // the old one is closed explicitly first.
            effect->close();
            effect = host::HostedEffect::create(library->entry(), fuzzHost);
            if (!effect) {
                std::abort();
            }
            break;
        case 5: {
            AEffect* record = effect->record();
            const VstInt32 index = in.int32();
            record->setParameter(record, index, in.float32());
            // Whatever index and value were set, the parameter must read back as zero; any other
            // answer, NaN included, aborts and is reported as a crash.
            if (record->getParameter(record, index) != 0.0f) {
                std::abort();
            }
            break;
        }
        default:
            // Switches on or off regardless of the current state, so repeats occur and blocks may
            // arrive while off.
            effect->dispatch(effMainsChanged, 0, in.byte() & 1);
            break;
        }
    }
    return 0;
}
