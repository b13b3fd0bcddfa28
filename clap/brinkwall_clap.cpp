// Brinkwall as a CLAP plug-in: the engine's stereo processor behind the CLAP
// records, both sample sizes, one frame of latency reported. No DSP of its own.

#include "engine/ieee_mode.h"
#include "interfaces/clap.h"
#include "product/bounded_copy.h"
#include "product/identity.h"
#include "product/stereo_instance.h"

#include <cstring>
#include <new>

namespace {

using namespace brinkwall;

// Exposes a stereo audio processor to a host through CLAP's C function tables. The host starts at
// clap_entry, gets the factory from entryGetFactory, and factoryCreate allocates an Instance whose
// plugin record holds the callbacks and a pointer back to its owner. Audio goes through
// pluginProcess, which picks the sample width and hands the channel pointers to that Instance's
// StereoInstance. The descriptor and extension tables are constant and shared by all instances.
// Saved state is a fixed marker, so loading only validates bytes and changes nothing in the
// instance.
const char* const features[] = {"audio-effect", "limiter", "distortion", "mastering", "stereo", nullptr};

// The id is in saved sessions: it never changes.
const clap_plugin_descriptor descriptor{
    clapVersion, product::clapId,      product::name,        product::vendor, "", "",
    "",          product::versionText, product::description, features};

// The saved state: a marker of ours and its version, so later versions have
// room for state and an empty or foreign stream is refused.
constexpr unsigned char stateMarker[8] = {'B', 'R', 'K', 'W', 0, 0, 0, 1};
// Must move together with the last byte of stateMarker: stateSave writes that byte, and stateLoad
// refuses one above this value.
constexpr unsigned char stateVersion = 1;

// The host holds only a pointer to the plugin member, so the record and the audio state share one
// allocation and one lifetime.
struct Instance {
    clap_plugin plugin;
    StereoInstance stereo;
};

// Relies on plugin_data, which factoryCreate sets to the Instance itself.
Instance* instanceOf(const clap_plugin* plugin)
{
    return static_cast<Instance*>(plugin->plugin_data);
}

bool CLAP_ABI pluginInit(const clap_plugin*)
{
    return true;
}

void CLAP_ABI pluginDestroy(const clap_plugin* plugin)
{
    // Frees the record the host passed in as well, so the pointer is dead after this call.
    delete instanceOf(plugin);
}

// The block size limits are ignored because nothing here is sized by them; pluginProcess takes
// whatever frames_count arrives.
bool CLAP_ABI pluginActivate(const clap_plugin* plugin, double sampleRate, std::uint32_t, std::uint32_t)
{
    StereoInstance& stereo = instanceOf(plugin)->stereo;
    stereo.setHostRate(sampleRate);
    stereo.forgetThePast();
    return true;
}

void CLAP_ABI pluginDeactivate(const clap_plugin*) {}

bool CLAP_ABI pluginStartProcessing(const clap_plugin*)
{
    return true;
}

void CLAP_ABI pluginStopProcessing(const clap_plugin*) {}

void CLAP_ABI pluginReset(const clap_plugin* plugin)
{
    instanceOf(plugin)->stereo.forgetThePast();
}

// The two channels of a stereo buffer of one sample size, or null.
template <typename Sample> Sample* const* channelsOf(const clap_audio_buffer& buffer);
template <> float* const* channelsOf<float>(const clap_audio_buffer& buffer)
{
    return buffer.data32;
}
template <> double* const* channelsOf<double>(const clap_audio_buffer& buffer)
{
    return buffer.data64;
}

// Checks all four channel pointers before touching the processor, so a refused block leaves its
// state as it was.
template <typename Sample>
bool processAs(StereoInstance& stereo, const clap_audio_buffer& in, clap_audio_buffer& out,
               std::uint32_t frames)
{
    Sample* const* inputs = channelsOf<Sample>(in);
    Sample* const* outputs = channelsOf<Sample>(out);
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) {
        return false;
    }
    stereo.process<Sample>(inputs[0], inputs[1], outputs[0], outputs[1], frames);
    return true;
}

std::int32_t CLAP_ABI pluginProcess(const clap_plugin* plugin, const clap_process* process)
{
    // Declared first so that the host's floating-point mode comes back on every return path, after
    // all the audio work.
    const IeeeDefaultMode ieeeMode;
    // An empty block succeeds before the port checks, so it may come without any buffers.
    if (!process || process->frames_count == 0) {
        return CLAP_PROCESS_CONTINUE;
    }
    if (process->audio_inputs_count < 1 || process->audio_outputs_count < 1 || !process->audio_inputs ||
        !process->audio_outputs) {
        return CLAP_PROCESS_ERROR;
    }
    const clap_audio_buffer& in = process->audio_inputs[0];
    clap_audio_buffer& out = process->audio_outputs[0];
    if (in.channel_count != 2 || out.channel_count != 2) {
        return CLAP_PROCESS_ERROR;
    }
    // A set bit would tell the host that a channel holds one value throughout, so a stale mask
    // could make it ignore the samples written here.
    out.constant_mask = 0;
    StereoInstance& stereo = instanceOf(plugin)->stereo;
    // The ports require one sample size for both; mixed sizes are refused.
    bool done = false;
    // Double wins when both widths are present on both sides. Input with only data64 and output
    // with only data32 matches neither branch and ends as an error.
    if (in.data64 && out.data64) {
        done = processAs<double>(stereo, in, out, process->frames_count);
    } else if (in.data32 && out.data32) {
        done = processAs<float>(stereo, in, out, process->frames_count);
    }
    return done ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
}

std::uint32_t CLAP_ABI portCount(const clap_plugin*, bool)
{
    return 1;
}

bool CLAP_ABI portGet(const clap_plugin*, std::uint32_t index, bool isInput, clap_audio_port_info* info)
{
    if (index != 0 || !info) {
        return false;
    }
    info->id = 0;
    copyIntoField(info->name, isInput ? product::inputBusName : product::outputBusName);
    // Both widths, but one at a time: a host must not mix them on one block.
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    // Names the port of the opposite direction that may share its buffers. Both ports have id 0,
    // so the host may process in place, and the processor must cope with output overwriting input.
    info->in_place_pair = 0;
    return true;
}

const clap_plugin_audio_ports audioPorts{portCount, portGet};

std::uint32_t CLAP_ABI latencyGet(const clap_plugin*)
{
    return product::latencyFrames;
}

const clap_plugin_latency latency{latencyGet};

bool CLAP_ABI stateSave(const clap_plugin*, const clap_ostream* stream)
{
    if (!stream || !stream->write) {
        return false;
    }
    // A stream may take fewer bytes than offered. If the first write takes 5 of the 8, the next
    // offers the 3 from offset 5. Zero counts as failure, since otherwise the loop might never
    // end.
    std::uint64_t done = 0;
    while (done < sizeof stateMarker) {
        const std::int64_t n = stream->write(stream, stateMarker + done, sizeof stateMarker - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Accepts a marker of this version or an earlier one, and nothing else:
// not an empty stream, not another plug-in's bytes, not trailing data.
bool CLAP_ABI stateLoad(const clap_plugin*, const clap_istream* stream)
{
    if (!stream || !stream->read) {
        return false;
    }
    // One byte longer than the marker, so trailing data shows up as a count of 9 instead of
    // passing as 8.
    unsigned char bytes[sizeof stateMarker + 1];
    std::uint64_t have = 0;
    while (have < sizeof bytes) {
        const std::int64_t n = stream->read(stream, bytes + have, sizeof bytes - have);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        // Caps what the stream claims to have read at the room left. With 6 bytes held and a claim
        // of 10, only 3 are added, so the subtraction in the loop cannot wrap.
        have += static_cast<std::uint64_t>(n) < sizeof bytes - have ? static_cast<std::uint64_t>(n)
                                                                    : sizeof bytes - have;
    }
    // The first seven bytes must match exactly; the eighth is judged as a version, where 0 and
    // anything above stateVersion are refused.
    return have == sizeof stateMarker && std::memcmp(bytes, stateMarker, sizeof stateMarker - 1) == 0 &&
           bytes[sizeof stateMarker - 1] >= 1 && bytes[sizeof stateMarker - 1] <= stateVersion;
}

const clap_plugin_state state{stateSave, stateLoad};

// The tables returned are static, so the pointers stay valid independently of any instance. Null
// tells the host that an extension is not supported.
const void* CLAP_ABI pluginGetExtension(const clap_plugin*, const char* id)
{
    if (!id) {
        return nullptr;
    }
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) {
        return &audioPorts;
    }
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) {
        return &latency;
    }
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) {
        return &state;
    }
    return nullptr;
}

void CLAP_ABI pluginOnMainThread(const clap_plugin*) {}

std::uint32_t CLAP_ABI factoryCount(const clap_plugin_factory*)
{
    return 1;
}

const clap_plugin_descriptor* CLAP_ABI factoryDescriptor(const clap_plugin_factory*, std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin* CLAP_ABI factoryCreate(const clap_plugin_factory*, const clap_host* host, const char* id)
{
    if (!host || !id || std::strcmp(id, descriptor.id) != 0) {
        return nullptr;
    }
    // The host calls through a C interface, so running out of memory must become a null result,
    // not an exception.
    auto* instance = new (std::nothrow) Instance;
    if (!instance) {
        return nullptr;
    }
    // The initialisers are positional and must follow the member order of clap_plugin; the second
    // one is the plugin_data that instanceOf reads.
    instance->plugin = clap_plugin{&descriptor,
                                   instance,
                                   pluginInit,
                                   pluginDestroy,
                                   pluginActivate,
                                   pluginDeactivate,
                                   pluginStartProcessing,
                                   pluginStopProcessing,
                                   pluginReset,
                                   pluginProcess,
                                   pluginGetExtension,
                                   pluginOnMainThread};
    // Seeding happens once per instance, here; activation and reset only call forgetThePast.
    instance->stereo.seed();
    return &instance->plugin;
}

const clap_plugin_factory factory{factoryCount, factoryDescriptor, factoryCreate};

// Acquires nothing, which is why entryDeinit has nothing to release.
bool CLAP_ABI entryInit(const char*)
{
    return true;
}

void CLAP_ABI entryDeinit() {}

const void* CLAP_ABI entryGetFactory(const char* id)
{
    return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}

} // namespace

// Not inside a braced extern "C" block: a const object there would have
// internal linkage and never be exported.
extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry;
extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{clapVersion, entryInit, entryDeinit,
                                                          entryGetFactory};
