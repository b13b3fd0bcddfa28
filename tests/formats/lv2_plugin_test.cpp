// The LV2 library through its descriptor, as an LV2 host drives it.
#include "engine/rate_multiple.h"
#include "identity/identity.h"
#include "support/engine_reference.h"
#include "support/host_float_modes.h"
#include "support/port_plugin_checks.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

// Loads the library on the first call and keeps the result for the whole process. The handle is
// never closed, so the descriptor's pointers stay valid for each instance. The result is null when
// the library does not load or does not export the entry function.
const LV2_Descriptor* descriptor()
{
    static const LV2_Descriptor* found = [] {
        void* library = dlopen(BRINKWALL_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            return static_cast<const LV2_Descriptor*>(nullptr);
        }
        using Entry = const LV2_Descriptor* (*)(std::uint32_t);
        Entry entry = nullptr;
        void* symbol = dlsym(library, "lv2_descriptor");
        // dlsym returns an object pointer; copying its bytes avoids a direct cast to a function
        // pointer.
        std::memcpy(&entry, &symbol, sizeof entry);
        return entry ? entry(0) : nullptr;
    }();
    return found;
}

// One instance made on a thread of its own, so it starts from the first seeds.
struct Plugin {
    LV2_Handle handle = nullptr;
    // Starts at a value no latency can have, so a test can tell whether a run has written the
    // port.
    float latency = -5.0f;

    explicit Plugin(double rate)
    {
        // The join comes before any use of the handle: the thread stores it by reference, and
        // connect_port needs it set.
        std::thread([&] { handle = descriptor()->instantiate(descriptor(), rate, "", nullptr); }).join();
        descriptor()->connect_port(handle, 4, &latency);
    }
    ~Plugin() { descriptor()->cleanup(handle); }

    void connect(const float* inL, const float* inR, float* outL, float* outR)
    {
        // connect_port takes a plain void pointer for inputs as well as outputs, so the const has
        // to be cast away.
        descriptor()->connect_port(handle, 0, const_cast<float*>(inL));
        descriptor()->connect_port(handle, 1, const_cast<float*>(inR));
        descriptor()->connect_port(handle, 2, outL);
        descriptor()->connect_port(handle, 3, outR);
    }
    void activate() { descriptor()->activate(handle); }
    void run(std::uint32_t frames) { descriptor()->run(handle, frames); }
};

using test::expectSame;
using test::Material;

// The expected output: a new reference engine runs over the whole material in one call, into
// buffers apart from the input. It returns the left channel unless the right is asked for.
std::vector<float> engine(const Material& in, std::int32_t rateMultiple, bool rightChannel = false)
{
    std::vector<float> outL(in.left.size()), outR(in.left.size());
    test::EngineReference reference;
    reference.process(in.left.data(), in.right.data(), outL.data(), outR.data(),
                      static_cast<std::int32_t>(in.left.size()), rateMultiple);
    return rightChannel ? outR : outL;
}

// The shared checks call the engine with two arguments. A default argument is lost when a function
// is passed as a value, so engine itself would not fit there.
std::vector<float> engineLeft(const Material& in, std::int32_t rateMultiple)
{
    return engine(in, rateMultiple);
}

// Reads a file lying beside the library: "/x/y.so" gives "/x/" plus the name. A file that cannot
// be opened gives an empty string.
std::string bundleFile(const char* name)
{
    std::string path = BRINKWALL_LV2_LIBRARY;
    path = path.substr(0, path.find_last_of('/') + 1) + name;
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The Turtle is generated from the product's identity and its one version:
// LV2 has no major number and reads an odd or zero minor as unstable, so the
// minor is twice (100 x major + minor) and the micro the patch number.
TEST(Lv2Plugin, TheDescriptionStatesTheIdentityAndTheVersionByTheRule)
{
    const std::string turtle = bundleFile("brinkwall.ttl");
    const std::string manifest = bundleFile("manifest.ttl");
    ASSERT_FALSE(turtle.empty());
    // Version 1.2 gives 2 * (100 + 2) = 204. Version 0.0 would give 0, which the check for a
    // positive even number refuses.
    const int minor = 2 * (100 * BRINKWALL_VERSION_MAJOR + BRINKWALL_VERSION_MINOR);
    EXPECT_EQ(minor, product::lv2MinorVersion);
    EXPECT_TRUE(minor > 0 && minor % 2 == 0);
    // The closing " ;" keeps a longer number from matching: 20 is not found in "204 ;". The line
    // end after the latency below does the same.
    EXPECT_NE(turtle.find("lv2:minorVersion " + std::to_string(minor) + " ;"), std::string::npos);
    EXPECT_NE(turtle.find("lv2:microVersion " + std::to_string(BRINKWALL_VERSION_PATCH) + " ;"),
              std::string::npos);
    const std::string uri = std::string("<") + product::lv2Uri + ">";
    EXPECT_NE(turtle.find(uri), std::string::npos);
    EXPECT_NE(manifest.find(uri), std::string::npos);
    EXPECT_NE(turtle.find(std::string("doap:name \"") + product::name + "\""), std::string::npos);
    EXPECT_NE(turtle.find(std::string("foaf:name \"") + product::vendor + "\""), std::string::npos);
    for (const char* port : product::portNames) {
        EXPECT_NE(turtle.find(std::string("lv2:name \"") + port + "\""), std::string::npos) << port;
    }
    EXPECT_NE(turtle.find("lv2:maximum " + std::to_string(product::latencyFrames) + "\n"), std::string::npos);
    ASSERT_NE(descriptor(), nullptr);
    EXPECT_STREQ(descriptor()->URI, product::lv2Uri);
}

TEST(Lv2Plugin, RunOfZeroFramesOnlyReportsTheLatency)
{
    test::expectRunOfZeroFramesOnlyReportsTheLatency<Plugin>(48000.0, 1.0f, engineLeft);
}

TEST(Lv2Plugin, ActivateForgetsEverything)
{
    // No deactivation in between: activate alone has to bring the instance back to its start.
    test::expectActivateStartsAfresh<Plugin>(48000.0, engineLeft, [](Plugin&) {});
}

// The meters are optional outputs: left unconnected they are never written
// (and cost nothing), connected later they start from rest with a window of
// their own, and the audio is the engine's either way. Any one connected
// port is written at the end of every run.
TEST(Lv2Plugin, TheMeterPortsAreOptionalAndWrittenEveryRunOnceConnected)
{
    Material in(48000, 4);
    std::vector<float> outL(48000), outR(48000);
    Plugin plugin(48000.0);
    plugin.activate();
    plugin.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
    plugin.run(24000);
    // Neither value is its meter's reading at rest (0 and -60), so the checks after the next run
    // also prove that the ports were written.
    float clipped = -1.0f, peak = -1.0f;
    descriptor()->connect_port(plugin.handle, product::lv2FirstMeterPort, &clipped);
    descriptor()->connect_port(plugin.handle, product::lv2FirstMeterPort + 2, &peak);
    // A run starts at the connected addresses, so each new piece needs the ports moved on by the
    // frames already done.
    plugin.connect(in.left.data() + 24000, in.right.data() + 24000, outL.data() + 24000, outR.data() + 24000);
    // A window at 48000 Hz is 4800 frames, counted from the connection at frame 24000. This run
    // stops one frame short of its end, at 28799.
    plugin.run(4799);
    EXPECT_EQ(clipped, 0.0f) << "no complete window since the meters were connected";
    EXPECT_EQ(peak, -60.0f);
    plugin.connect(in.left.data() + 28799, in.right.data() + 28799, outL.data() + 28799, outR.data() + 28799);
    // The 4800th frame completes the window, so both meters leave their rest values.
    plugin.run(1);
    EXPECT_GT(clipped, 0.0f);
    EXPECT_GT(peak, -60.0f);
    EXPECT_LE(peak, 0.0f);
    plugin.connect(in.left.data() + 28800, in.right.data() + 28800, outL.data() + 28800, outR.data() + 28800);
    plugin.run(48000 - 28800);
    // Four runs, with meters connected on the way, must equal one uninterrupted pass of the
    // engine.
    expectSame(outL, engine(in, 1));
    expectSame(outR, engine(in, 1, true));
}

TEST(Lv2Plugin, InPlaceAndFullyAliasedBuffers)
{
    Material in(4000, 4);
    Plugin separate(44100.0);
    std::vector<float> outL(4000), outR(4000);
    separate.activate();
    separate.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
    separate.run(4000);

    Plugin inPlace(44100.0);
    std::vector<float> bufL = in.left, bufR = in.right;
    inPlace.activate();
    inPlace.connect(bufL.data(), bufR.data(), bufL.data(), bufR.data());
    inPlace.run(4000);
    // Both instances start from the same seeds, so sharing buffers is the only difference between
    // them.
    expectSame(bufL, outL);
    expectSame(bufR, outR);

    // All four ports on one buffer, as Ardour runs once: the right result stays.
    Material twin(4000, 5);
    // One buffer can hold only one input, so the reference must see the same samples in both
    // channels.
    twin.right = twin.left;
    Plugin aliased(44100.0);
    std::vector<float> one = twin.left;
    aliased.activate();
    aliased.connect(one.data(), one.data(), one.data(), one.data());
    aliased.run(4000);
    expectSame(one, engine(twin, 1, true));
}

TEST(Lv2Plugin, AnyHostRateGivesTheVstRateMultiple)
{
    Material in(500, 6);
    for (double rate : {0.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 88200.0, 705600.0}) {
        // The rate is given only when an instance is made, so each rate needs its own.
        Plugin plugin(rate);
        std::vector<float> outL(500), outR(500);
        plugin.activate();
        plugin.connect(in.left.data(), in.right.data(), outL.data(), outR.data());
        plugin.run(500);
        // Converting a finite double beyond float's range is undefined in C++, so such rates
        // become an infinity of their sign by hand: 1e300 gives plus infinity, -1e300 minus
        // infinity. NaN is tested by name because it fails every comparison and would otherwise
        // end up as minus infinity.
        const float narrowed = std::isnan(rate) || std::fabs(rate) < 3.4e38
                                   ? static_cast<float>(rate)
                                   : (rate > 0 ? std::numeric_limits<float>::infinity()
                                               : -std::numeric_limits<float>::infinity());
        expectSame(outL, engine(in, rateMultipleFor(narrowed)));
    }
}

} // namespace
} // namespace brinkwall
