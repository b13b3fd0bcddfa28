// A pass-through stereo CLAP effect that declares far more read-only values
// than any meter needs, each named with every byte of its name (no
// terminator), some with ranges that are NaN, infinite or inverted, and
// whose get_value fails for some and answers NaN for the others: all it
// knows it says through its output events, one for every value every
// block (the block's length in frames plus the value's index).
// Built as other kinds, it also does what hosts trip over at open:
//  1  its parameter count is 2^32 - 1 (it describes 300);
//  2  its factory's plug-in count is 2^32 - 1 (it describes one);
//  3  it has an input side chain of 2^32 - 1 channels;
//  4  its init throws a std::runtime_error;
//  5  its get_info throws an int;
//  6  its init fails;
//  7  its factory makes no plug-in;
//  8  its process throws a std::runtime_error, and it ends (deactivate)
//     only on what its host says is the main thread, aborting otherwise;
//  9  its init throws an exception of its own type;
// 10  its init throws one of its own type whose what() is null.
#include "interfaces/clap.h"
#include "tests/helpers/clap_pass_through.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#ifndef MANY_OUTPUTS_KIND
#define MANY_OUTPUTS_KIND 0
#endif

namespace {

constexpr int kind = MANY_OUTPUTS_KIND;
constexpr std::uint32_t valueCount = 300;
constexpr std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();

const char* const features[] = {"audio-effect", nullptr};
const clap_plugin_descriptor descriptor{
    clapVersion, "test.many-outputs", "Many outputs", "test", "", "", "", "1", "", features};

bool CLAP_ABI yes(const clap_plugin*)
{
    return true;
}
// Its type, message and destructor are in this library's code.
struct Refusal : std::exception {
    const char* what() const noexcept override { return kind == 10 ? nullptr : "refused by its own type"; }
};

bool CLAP_ABI init(const clap_plugin*)
{
    if (kind == 4) {
        throw std::runtime_error("no init today");
    }
    if (kind == 9 || kind == 10) {
        throw Refusal();
    }
    return kind != 6;
}
bool CLAP_ABI activate(const clap_plugin*, double, std::uint32_t, std::uint32_t)
{
    return true;
}
void CLAP_ABI nothing(const clap_plugin*) {}
void CLAP_ABI deactivate(const clap_plugin* plugin)
{
    const auto* host = static_cast<const clap_host*>(plugin->plugin_data);
    const auto* threads =
        static_cast<const clap_host_thread_check*>(host->get_extension(host, CLAP_EXT_THREAD_CHECK));
    if (kind == 8 && !(threads && threads->is_main_thread(host) && !threads->is_audio_thread(host))) {
        std::abort(); // as a plug-in that trusts its host crashes
    }
}
void CLAP_ABI destroy(const clap_plugin* plugin)
{
    delete plugin;
}

std::int32_t CLAP_ABI process(const clap_plugin*, const clap_process* p)
{
    if (kind == 8) {
        throw std::runtime_error("no block today");
    }
    if (!brinkwall::test::passThrough(p)) {
        return 0;
    }
    for (std::uint32_t k = 0; k < valueCount; ++k) {
        clap_event_param_value event{};
        event.header.size = sizeof event;
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        event.param_id = 1000 + k;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = static_cast<double>(p->frames_count) + k;
        p->out_events->try_push(p->out_events, &event.header);
    }
    return 1;
}

std::uint32_t CLAP_ABI portCount(const clap_plugin*, bool isInput)
{
    return kind == 3 && isInput ? 2 : 1;
}
bool CLAP_ABI portGet(const clap_plugin*, std::uint32_t index, bool isInput, clap_audio_port_info* info)
{
    const bool sideChain = kind == 3 && isInput && index == 1;
    if (index != 0 && !sideChain) {
        return false;
    }
    *info = clap_audio_port_info{};
    std::strcpy(info->name, sideChain ? "Side" : "Main");
    info->flags = sideChain ? 0u : 1u | 2u; // main, 64-bit
    info->channel_count = sideChain ? huge : 2;
    info->port_type = "stereo";
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports ports{portCount, portGet};

std::uint32_t CLAP_ABI paramCount(const clap_plugin*)
{
    return kind == 1 ? huge : valueCount;
}
bool CLAP_ABI paramInfo(const clap_plugin*, std::uint32_t index, clap_param_info* info)
{
    if (kind == 5) {
        throw 5;
    }
    if (index >= valueCount) {
        return false;
    }
    *info = clap_param_info{};
    info->id = 1000 + index;
    info->flags = CLAP_PARAM_IS_READONLY;
    std::memset(info->name, 'a' + static_cast<int>(index % 26), sizeof info->name);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ranges[][2] = {{0, 1}, {nan, nan}, {-inf, inf}, {1, -1}};
    info->min_value = ranges[index % 4][0];
    info->max_value = ranges[index % 4][1];
    info->default_value = -1;
    return true;
}
bool CLAP_ABI paramValue(const clap_plugin*, clap_id id, double* value)
{
    if (id % 2 == 0) {
        return false;
    }
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
}
void CLAP_ABI flush(const clap_plugin*, const clap_input_events*, const clap_output_events*) {}
const clap_plugin_params params{paramCount, paramInfo, paramValue, nullptr, nullptr, flush};

const void* CLAP_ABI extension(const clap_plugin*, const char* id)
{
    return std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0 ? static_cast<const void*>(&ports)
           : std::strcmp(id, CLAP_EXT_PARAMS) == 0    ? static_cast<const void*>(&params)
                                                      : nullptr;
}

std::uint32_t CLAP_ABI count(const clap_plugin_factory*)
{
    return kind == 2 ? huge : 1;
}
const clap_plugin_descriptor* CLAP_ABI describe(const clap_plugin_factory*, std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
const clap_plugin* CLAP_ABI create(const clap_plugin_factory*, const clap_host* host, const char*)
{
    if (kind == 7) {
        return nullptr;
    }
    return new clap_plugin{&descriptor, const_cast<clap_host*>(host),
                           init,        destroy,
                           activate,    deactivate,
                           yes,         nothing,
                           nothing,     process,
                           extension,   nothing};
}
const clap_plugin_factory factory{count, describe, create};

bool CLAP_ABI entryInit(const char*)
{
    return true;
}
void CLAP_ABI entryDeinit() {}
const void* CLAP_ABI getFactory(const char* id)
{
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{clapVersion, entryInit, entryDeinit, getFactory};
