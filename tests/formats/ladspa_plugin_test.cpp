// The LADSPA library through its descriptor, as a LADSPA host drives it.
#include "engine/rate_multiple.h"
#include "identity/identity.h"
#include "interfaces/ladspa.h"
#include "support/engine_reference.h"
#include "support/port_plugin_checks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

LADSPA_Descriptor_Function entry()
{
    static const LADSPA_Descriptor_Function found = [] {
        void* library = dlopen(BRINKWALL_LADSPA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void* symbol = library ? dlsym(library, "ladspa_descriptor") : nullptr;
        LADSPA_Descriptor_Function function = nullptr;
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return found;
}

const LADSPA_Descriptor& descriptor()
{
    return *entry()(0);
}

// One instance made on a thread of its own, so it starts from the first
// seeds, with its latency port connected.
struct Plugin {
    LADSPA_Handle handle = nullptr;
    float latency = -5.0f;

    explicit Plugin(unsigned long rate)
    {
        std::thread([&] { handle = descriptor().instantiate(&descriptor(), rate); }).join();
        descriptor().connect_port(handle, 4, &latency);
    }
    ~Plugin() { descriptor().cleanup(handle); }

    void connect(const float* inL, const float* inR, float* outL, float* outR)
    {
        descriptor().connect_port(handle, 0, const_cast<float*>(inL));
        descriptor().connect_port(handle, 1, const_cast<float*>(inR));
        descriptor().connect_port(handle, 2, outL);
        descriptor().connect_port(handle, 3, outR);
    }
    void activate() { descriptor().activate(handle); }
    void run(unsigned long frames) { descriptor().run(handle, frames); }
};

using test::expectSame;
using test::Material;

std::vector<float> engine(const Material& in, std::int32_t rateMultiple)
{
    std::vector<float> outL(in.left.size()), outR(in.left.size());
    test::EngineReference reference;
    reference.process(in.left.data(), in.right.data(), outL.data(), outR.data(),
                      static_cast<std::int32_t>(in.left.size()), rateMultiple);
    return outL;
}

// What a host stores and shows comes from the product's identity; the ID
// is one a released plug-in may have, in the 24 bits hosts assume; the
// ports are the stereo pair, then the latency and the meters as output
// controls with the meters' ranges; one type in the library.
TEST(LadspaPlugin, TheDescriptorStatesTheIdentityAndThePorts)
{
    ASSERT_NE(entry(), nullptr);
    const LADSPA_Descriptor& d = descriptor();
    EXPECT_EQ(entry()(1), nullptr);
    EXPECT_EQ(entry()(ULONG_MAX), nullptr);
    EXPECT_EQ(d.UniqueID, product::ladspaId);
    EXPECT_GT(d.UniqueID, 1000u);
    EXPECT_LE(d.UniqueID, 0xFFFFFFu);
    EXPECT_STREQ(d.Label, product::ladspaLabel);
    EXPECT_EQ(std::strpbrk(d.Label, " \t\r\n"), nullptr);
    EXPECT_STREQ(d.Name, product::name);
    EXPECT_STREQ(d.Maker, product::vendor);
    EXPECT_STREQ(d.Copyright, product::copyright);
    EXPECT_EQ(d.Properties, LADSPA_PROPERTY_HARD_RT_CAPABLE) << "in place served, nothing blocks in run";
    EXPECT_NE(d.activate, nullptr);
    EXPECT_EQ(d.run_adding == nullptr, d.set_run_adding_gain == nullptr) << "both or neither";

    ASSERT_EQ(d.PortCount, 8u);
    const char* names[8] = {
        product::portNames[0], product::portNames[1], product::portNames[2], product::portNames[3], "latency",
        "Clipped (%)",         "Max reduction (dB)",  "Output peak (dBFS)"};
    for (unsigned long p = 0; p < 8; ++p) {
        const int expected = p < 2   ? LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO
                             : p < 4 ? LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO
                                     : LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
        EXPECT_EQ(d.PortDescriptors[p], expected) << "port " << p;
        EXPECT_STREQ(d.PortNames[p], names[p]) << "port " << p;
    }
    for (int k = 0; k < 3; ++k) {
        const LADSPA_PortRangeHint& hint = d.PortRangeHints[5 + k];
        EXPECT_EQ(hint.HintDescriptor & ~LADSPA_HINT_DEFAULT_MASK,
                  LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE);
        EXPECT_EQ(hint.LowerBound, static_cast<float>(product::meters[k].minimum));
        EXPECT_EQ(hint.UpperBound, static_cast<float>(product::meters[k].maximum));
    }
}

TEST(LadspaPlugin, RunOfZeroFramesOnlyReportsTheLatency)
{
    test::expectRunOfZeroFramesOnlyReportsTheLatency<Plugin>(
        48000ul, static_cast<float>(product::latencyFrames), engine);
}

// Hosts activate again after a deactivation (a transport restart, a
// bypass): the instance starts as it was made, seeds included.
TEST(LadspaPlugin, ActivateStartsAfresh)
{
    test::expectActivateStartsAfresh<Plugin>(48000ul, engine, [](Plugin& plugin) {
        if (descriptor().deactivate) {
            descriptor().deactivate(plugin.handle);
        }
    });
}

// Ports a host leaves unconnected, or that do not exist, touch nothing: a
// run without all four audio ports writes no audio, an unconnected meter is
// never written, and a port index beyond the last is ignored.
TEST(LadspaPlugin, UnconnectedAndUnknownPortsAreLeftAlone)
{
    Material in(4800, 4);
    std::vector<float> outL(4800, 7.0f), outR(4800, 7.0f);
    Plugin plugin(48000);
    float stray = 3.0f;
    descriptor().connect_port(plugin.handle, 8, &stray);
    descriptor().connect_port(plugin.handle, ULONG_MAX, &stray);
    plugin.activate();
    descriptor().connect_port(plugin.handle, 0, in.left.data());
    descriptor().connect_port(plugin.handle, 2, outL.data());
    plugin.run(4800);
    EXPECT_EQ(outL[0], 7.0f);
    EXPECT_EQ(outL[4799], 7.0f);
    float peak = 5.0f;
    descriptor().connect_port(plugin.handle, 7, &peak);
    plugin.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
    plugin.run(4800);
    expectSame(outL, engine(in, 1));
    EXPECT_GT(peak, -60.0f) << "the peak meter, connected, reads the block";
    EXPECT_EQ(stray, 3.0f);
}

// LADSPA gives the rate as a whole number: every one a host can pass, even
// 0 and the largest, gives the engine's bits at the multiple of that rate
// narrowed to a float, as the other formats derive it.
TEST(LadspaPlugin, AnyHostRateGivesTheRateMultipleOfItsFloat)
{
    Material in(500, 6);
    for (unsigned long rate : {0ul, 1ul, 44100ul, 705600ul, 4294967295ul, ULONG_MAX}) {
        Plugin plugin(rate);
        std::vector<float> outL(500), outR(500);
        plugin.activate();
        plugin.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
        plugin.run(500);
        expectSame(outL, engine(in, rateMultipleFor(static_cast<float>(rate))));
    }
}

} // namespace
} // namespace brinkwall
