// Brinkwall as a CLAP plug-in: the engine's stereo processor behind the CLAP
// records, both sample sizes, one frame of latency reported, and the clip
// meters as read-only parameters. No DSP of its own.

#include "engine/audio_path.h"
#include "engine/ieee_mode.h"
#include "identity/identity.h"
#include "interfaces/clap.h"
#include "product/bounded_copy.h"
#include "product/host_block.h"
#include "product/meter_scale.h"
#include "product/metered_stereo.h"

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

struct Instance {
    clap_plugin plugin;
    MeteredStereo stereo;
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

bool CLAP_ABI pluginActivate(const clap_plugin* plugin, double sampleRate, std::uint32_t, std::uint32_t)
{
    Instance& instance = *instanceOf(plugin);
    instance.stereo.setHostRate(sampleRate);
    instance.stereo.forgetThePast();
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

// A meter whose reading changed goes to the host as a parameter value at
// the block's last frame, marked not to be recorded; one the host does not
// take is told again after the next block.
bool tellMeter(const clap_output_events* events, std::uint32_t time, int k, float value)
{
    if (!events || !events->try_push) {
        return false;
    }
    clap_event_param_value event;
    std::memset(&event, 0, sizeof event); // the padding too: the host copies every byte
    event.header.size = sizeof event;
    event.header.time = time;
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.header.flags = CLAP_EVENT_DONT_RECORD;
    event.param_id = product::meters[k].id;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = static_cast<double>(value);
    return events->try_push(events, &event.header);
}

BRINKWALL_AUDIO_PATH std::int32_t CLAP_ABI pluginProcess(const clap_plugin* plugin,
                                                         const clap_process* process)
{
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
    out.constant_mask = 0;
    Instance& instance = *instanceOf(plugin);
    const auto tell = [process](int k, float value) {
        return tellMeter(process->out_events, process->frames_count - 1, k, value);
    };
    // The ports require one sample size for both; mixed sizes are refused.
    bool done = false;
    if (in.data64 && out.data64) {
        done = processBlock(instance.stereo, channelsOf<double>(in), channelsOf<double>(out),
                            process->frames_count, tell);
    } else if (in.data32 && out.data32) {
        done = processBlock(instance.stereo, channelsOf<float>(in), channelsOf<float>(out),
                            process->frames_count, tell);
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

// The meters: read-only parameters, not automatable, not state. A value a
// host sends for one is ignored.
std::uint32_t CLAP_ABI paramsCount(const clap_plugin*)
{
    return meterCount;
}

bool CLAP_ABI paramsGetInfo(const clap_plugin*, std::uint32_t index, clap_param_info* info)
{
    if (index >= static_cast<std::uint32_t>(meterCount) || !info) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    const product::MeterIdentity& m = product::meters[index];
    info->id = m.id;
    info->flags = CLAP_PARAM_IS_READONLY;
    info->cookie = nullptr;
    copyIntoField(info->name, m.name);
    copyIntoField(info->module, "");
    info->min_value = m.minimum;
    info->max_value = m.maximum;
    info->default_value = m.rest;
    return true;
}

bool CLAP_ABI paramsGetValue(const clap_plugin* plugin, clap_id id, double* value)
{
    const int meter = meterWithId(id);
    if (meter < 0 || !value) {
        return false;
    }
    *value = static_cast<double>(instanceOf(plugin)->stereo.meter.reading(meter));
    return true;
}

bool CLAP_ABI paramsValueToText(const clap_plugin*, clap_id id, double value, char* text,
                                std::uint32_t capacity)
{
    const IeeeDefaultMode ieeeMode;
    const int meter = meterWithId(id);
    return meter >= 0 && meterText(meter, value, text, capacity);
}

// Nobody types a meter's value.
bool CLAP_ABI paramsTextToValue(const clap_plugin*, clap_id, const char*, double*)
{
    return false;
}

// Nothing to apply (a meter cannot be set) and nothing to tell outside a
// block: the meters move only while audio is processed.
void CLAP_ABI paramsFlush(const clap_plugin*, const clap_input_events*, const clap_output_events*) {}

const clap_plugin_params params{paramsCount,       paramsGetInfo,     paramsGetValue,
                                paramsValueToText, paramsTextToValue, paramsFlush};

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
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) {
        return &params;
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
