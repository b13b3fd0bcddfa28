// Brinkwall as a LADSPA plug-in: the engine's float path behind LADSPA's C
// records, the one frame of latency on an output control port named
// "latency", as LADSPA hosts read it, and the clip meters on output control
// ports after it. No input controls, no DSP of its own.

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "interfaces/ladspa.h"
#include "product/port_instance.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using namespace brinkwall;

// The ports in the order the LV2 build has them: audio, latency, meters.
using Instance = PortInstance;
constexpr unsigned long portCount = static_cast<unsigned long>(Instance::portCount);
static_assert(product::ladspaId > ladspaLastDevelopmentId && product::ladspaId <= ladspaLastUniqueId,
              "an ID outside the development range, in the 24 bits hosts assume");

// A meter's port name with its unit, since LADSPA has no unit field:
// "Clipped (%)". Built at compile time, no longer than its room.
struct PortName {
    char text[48] = {};
};
constexpr PortName meterPortName(const product::MeterIdentity& meter)
{
    PortName name;
    std::size_t n = 0;
    for (const char* part : {meter.name, " (", meter.unit, ")"}) {
        for (; *part; ++part) {
            name.text[n++] = *part;
        }
    }
    return name;
}
constexpr PortName meterNames[meterCount] = {
    meterPortName(product::meters[0]), meterPortName(product::meters[1]), meterPortName(product::meters[2])};

constexpr LADSPA_PortDescriptor audioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor audioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor controlOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor portDescriptors[portCount] = {audioIn,    audioIn,    audioOut,   audioOut,
                                                              controlOut, controlOut, controlOut, controlOut};
const char* const portNames[portCount] = {product::portNames[0], product::portNames[1], product::portNames[2],
                                          product::portNames[3], ladspaLatencyPortName, meterNames[0].text,
                                          meterNames[1].text,    meterNames[2].text};

// The meters' ranges, as hosts draw their bars, with a default of their
// reading of silence, and the latency's default of what it reports: LADSPA
// defaults are for input controls, but sox asks an argument of every
// control port that has none (its -l option excepts the latency port). The
// audio ports have no hints.
constexpr LADSPA_PortRangeHint meterRange(const product::MeterIdentity& meter)
{
    return {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MINIMUM,
            static_cast<float>(meter.minimum), static_cast<float>(meter.maximum)};
}
static_assert(product::meters[0].rest == product::meters[0].minimum &&
                  product::meters[1].rest == product::meters[1].minimum &&
                  product::meters[2].rest == product::meters[2].minimum,
              "a meter at rest reads its minimum");
static_assert(product::latencyFrames == 1, "the latency port's default names one frame");
constexpr LADSPA_PortRangeHint portRanges[portCount] = {{0, 0.0f, 0.0f},
                                                        {0, 0.0f, 0.0f},
                                                        {0, 0.0f, 0.0f},
                                                        {0, 0.0f, 0.0f},
                                                        {LADSPA_HINT_DEFAULT_1, 0.0f, 0.0f},
                                                        meterRange(product::meters[0]),
                                                        meterRange(product::meters[1]),
                                                        meterRange(product::meters[2])};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long sampleRate)
{
    auto* instance = new (std::nothrow) Instance;
    if (!instance) {
        return nullptr;
    }
    instance->stereo.setHostRate(static_cast<double>(sampleRate));
    instance->stereo.seed();
    return instance;
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data)
{
    static_cast<Instance*>(handle)->connect(port, data);
}

// LADSPA hosts activate before the first run and after each deactivation:
// back to the state of a fresh instance, seeds included.
void activate(LADSPA_Handle handle)
{
    static_cast<Instance*>(handle)->stereo.forgetThePast();
}

BRINKWALL_AUDIO_PATH void run(LADSPA_Handle handle, unsigned long sampleCount)
{
    static_cast<Instance*>(handle)->run(sampleCount);
}

void cleanup(LADSPA_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

// Nothing blocks or allocates in run: hard real-time capable; processing in
// place is served (the metered instance keeps each input first).
const LADSPA_Descriptor descriptor = {product::ladspaId,
                                      product::ladspaLabel,
                                      LADSPA_PROPERTY_HARD_RT_CAPABLE,
                                      product::name,
                                      product::vendor,
                                      product::copyright,
                                      portCount,
                                      portDescriptors,
                                      portNames,
                                      portRanges,
                                      nullptr,
                                      instantiate,
                                      connectPort,
                                      activate,
                                      run,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      cleanup};

} // namespace

extern "C" LADSPA_EXPORT const LADSPA_Descriptor* ladspa_descriptor(unsigned long index)
{
    return index == 0 ? &descriptor : nullptr;
}
