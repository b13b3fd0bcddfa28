// A pass-through stereo LV2 effect whose one call named by its URI throws:
// instantiate, activate, run (of a block), deactivate or cleanup. Its
// bundle, made by the build, describes one plug-in of each.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Five descriptors share one set of callbacks and differ only in their URI and in the instantiate
// they name. That template's argument is stored in the instance, where activate, run, deactivate
// and cleanup each compare it with their own enumerator to decide whether to throw. The ports must
// be connected before a block is run, since run copies through the stored pointers.
enum class Throws { instantiate, activate, run, deactivate, cleanup };

struct Instance {
    Throws throws;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
};

template <Throws throws>
LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    // Asks the template argument, as no instance exists yet, and throws before anything is
    // allocated.
    if (throws == Throws::instantiate) {
        throw std::runtime_error("no instance today");
    }
    return new Instance{throws};
}
void connect(LV2_Handle handle, std::uint32_t port, void* data)
{
    auto* instance = static_cast<Instance*>(handle);
    // Ports 0 and 1 are inputs, 2 and 3 outputs: port 3 sets out[1]. Higher ports are ignored.
    if (port < 2) {
        instance->in[port] = static_cast<const float*>(data);
    } else if (port < 4) {
        instance->out[port - 2] = static_cast<float*>(data);
    }
}
void activate(LV2_Handle handle)
{
    if (static_cast<Instance*>(handle)->throws == Throws::activate) {
        throw std::runtime_error("no activation today");
    }
}
void run(LV2_Handle handle, std::uint32_t frames)
{
    auto* instance = static_cast<Instance*>(handle);
    // A call of zero frames passes even here.
    if (instance->throws == Throws::run && frames > 0) {
        throw std::runtime_error("no block today");
    }
    for (int c = 0; c < 2; ++c) {
        // memmove, because a host may connect an input and its output to the same buffer.
        std::memmove(instance->out[c], instance->in[c], frames * sizeof(float));
    }
}
void deactivate(LV2_Handle handle)
{
    if (static_cast<Instance*>(handle)->throws == Throws::deactivate) {
        throw 7; // not even a std::exception
    }
}
void cleanup(LV2_Handle handle)
{
    auto* instance = static_cast<Instance*>(handle);
    // Read before the delete, so that the throw can follow it and the instance is freed either
    // way.
    const bool throws = instance->throws == Throws::cleanup;
    delete instance;
    if (throws) {
        throw std::runtime_error("no clean-up today");
    }
}

// A macro, so that it joins the literal after it at compile time.
#define THROWING_LV2_URI "urn:brinkwall-test:throwing-lv2:"
const LV2_Descriptor descriptors[] = {
    {THROWING_LV2_URI "instantiate", instantiate<Throws::instantiate>, connect, activate, run, deactivate,
     cleanup, nullptr},
    {THROWING_LV2_URI "activate", instantiate<Throws::activate>, connect, activate, run, deactivate, cleanup,
     nullptr},
    {THROWING_LV2_URI "run", instantiate<Throws::run>, connect, activate, run, deactivate, cleanup, nullptr},
    {THROWING_LV2_URI "deactivate", instantiate<Throws::deactivate>, connect, activate, run, deactivate,
     cleanup, nullptr},
    {THROWING_LV2_URI "cleanup", instantiate<Throws::cleanup>, connect, activate, run, deactivate, cleanup,
     nullptr},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    // Indices 0 to 4 give a descriptor; null from 5 on ends the host's enumeration.
    return index < std::size(descriptors) ? &descriptors[index] : nullptr;
}
