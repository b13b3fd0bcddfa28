// Plug-ins that do what hosts trip over, through the host seam: more
// outputs changed in one block than a fixed table holds, counts of
// billions at open, and exceptions thrown while they are opened.

#include "host/stereo_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Sample> bool processBlock(host::StereoEffect& effect, std::int32_t frames)
{
    std::vector<Sample> left(static_cast<std::size_t>(frames), Sample(0.25)),
        right(static_cast<std::size_t>(frames), Sample(-0.25));
    Sample* channels[] = {left.data(), right.data()};
    return effect.process(channels, channels, frames);
}

// Each of its 40 outputs reports (frames + k) / 1024 in every block, after
// 20 changes of other parameters; its mapping to plain values doubles, and
// what it answers when asked is a stale 0.75.
TEST(HostilePlugins, EveryOutputAVst3PluginChangesInOneBlockIsKept)
{
    for (const auto size : {host::SampleSize::single, host::SampleSize::twice}) {
        const bool twice = size == host::SampleSize::twice;
        SCOPED_TRACE(twice ? "64-bit" : "32-bit");
        std::string error;
        const auto effect = host::openStereoEffect(HOSTILE_VST3_PLUGIN_0, size, error);
        ASSERT_TRUE(effect) << error;
        const auto& outputs = effect->outputs();
        ASSERT_EQ(outputs.size(), 40u);
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            EXPECT_EQ(outputs[k].id, 500 + k);
            EXPECT_EQ(outputs[k].minimum, 0.0);
            EXPECT_EQ(outputs[k].maximum, 2.0);
            double value = 0;
            ASSERT_TRUE(effect->outputValue(k, value));
            EXPECT_EQ(value, 1.5) << k; // nothing reported yet
        }
        ASSERT_TRUE(effect->start(44100, 64));
        for (const std::int32_t frames : {64, 1, 33}) {
            ASSERT_TRUE(twice ? processBlock<double>(*effect, frames) : processBlock<float>(*effect, frames));
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                double value = 0;
                ASSERT_TRUE(effect->outputValue(k, value));
                const double reported = 2 * ((frames + static_cast<double>(k)) / 1024.0);
                EXPECT_TRUE(sameBits(value, reported))
                    << "block of " << frames << ", output " << k << ": " << value;
            }
        }
    }
}

// Refused when opened, in a moment and with the count named, not looped
// over for minutes nor made room for.
TEST(HostilePlugins, CountsOfBillionsAreRefusedAtOpen)
{
    struct Case {
        const char* plugin;
        std::string says;
    };
    const std::string most = "; this host takes at most ";
    const Case cases[] = {
        {HOSTILE_CLAP_PLUGIN_1, "it declares 4294967295 parameters" + most + "1048576"},
        {HOSTILE_CLAP_PLUGIN_2, "it declares 4294967295 plug-ins" + most + "1048576"},
        {HOSTILE_CLAP_PLUGIN_3, "it declares 4294967297 audio input channels" + most + "64"},
        {HOSTILE_VST3_PLUGIN_3, "it declares 2147483647 parameters" + most + "1048576"},
        {HOSTILE_VST3_PLUGIN_4, "it declares 2147483647 classes" + most + "1048576"},
        {HOSTILE_VST3_PLUGIN_5, "it declares 2147483649 audio input channels" + most + "64"},
        {HOSTILE_VST3_PLUGIN_6, "it declares 2147483647 audio output buses" + most + "64"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::openStereoEffect(c.plugin, host::SampleSize::single, error)) << c.plugin;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.plugin << ": " << error;
    }
}

// A failure of that plug-in, said as one, and nothing of it left held: it
// opens (and fails) again the same way, and other plug-ins open after it.
TEST(HostilePlugins, AnExceptionThrownWhileOpeningIsAFailureOfThePlugIn)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "each Windows module links its own runtime: no exception passes from a plug-in into the host";
#endif
    struct Case {
        const char* plugin;
        const char* what;
    };
    const Case cases[] = {
        {HOSTILE_VST3_PLUGIN_1, "an exception (no mapping today)"}, // normalizedParamToPlain
        {HOSTILE_VST3_PLUGIN_2, "an exception"},                    // initialize throws an int
        {HOSTILE_CLAP_PLUGIN_4, "an exception (no init today)"},
        {HOSTILE_CLAP_PLUGIN_5, "an exception"}, // get_info throws an int
        {HOSTILE_CLAP_PLUGIN_9, "an exception (refused by its own type)"},
        {HOSTILE_CLAP_PLUGIN_10, "an exception"}, // its own type, whose what() is null
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            std::string error;
            EXPECT_FALSE(host::openStereoEffect(c.plugin, host::SampleSize::single, error)) << c.plugin;
            EXPECT_EQ(error, "plug-in " + std::string(c.plugin) + " failed: it threw " + c.what +
                                 " while it was opened");
            EXPECT_TRUE(host::keepPluginLoaded(c.plugin)) << c.plugin; // loading alone throws nothing
        }
    }
    std::string error;
    EXPECT_TRUE(host::openStereoEffect(HOSTILE_VST3_PLUGIN_0, host::SampleSize::single, error)) << error;
}

// A CLAP plug-in whose factory makes nothing, or whose init fails, is
// refused at once: what was made is ended without waiting on the lock
// that making it holds.
TEST(HostilePlugins, ACLAPPlugInThatCannotBeMadeIsRefusedAtOnce)
{
    for (const char* plugin : {HOSTILE_CLAP_PLUGIN_6, HOSTILE_CLAP_PLUGIN_7}) {
        for (int round = 0; round < 2; ++round) {
            std::string error;
            EXPECT_FALSE(host::openStereoEffect(plugin, host::SampleSize::single, error)) << plugin;
            EXPECT_EQ(error, "plug-in " + std::string(plugin) +
                                 " holds no stereo CLAP effect this host can run (one main input and one "
                                 "main output of two channels): test.many-outputs (it cannot be created)");
        }
    }
}

// At work, the call that threw is refused, and every call after it: the
// plug-in's state is unknown.
TEST(HostilePlugins, AnExceptionThrownAtWorkRefusesThatCallAndEveryLaterOne)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "each Windows module links its own runtime: no exception passes from a plug-in into the host";
#endif
    std::string error;
    const auto processing = host::openStereoEffect(HOSTILE_VST3_PLUGIN_7, host::SampleSize::single, error);
    ASSERT_TRUE(processing) << error;
    double value = 0;
    ASSERT_TRUE(processing->outputValue(0, value));
    ASSERT_TRUE(processing->start(44100, 64));
    EXPECT_FALSE(processBlock<float>(*processing, 64)); // process throws
    EXPECT_FALSE(processing->outputValue(0, value));    // would not
    EXPECT_FALSE(processing->start(44100, 64));
    EXPECT_EQ(processing->pluginId(), "5EA3C0DE000000000000000000000007");
    processing->stop();

    const auto starting = host::openStereoEffect(HOSTILE_VST3_PLUGIN_8, host::SampleSize::twice, error);
    ASSERT_TRUE(starting) << error;
    EXPECT_FALSE(starting->start(44100, 64)); // setActive throws
    EXPECT_FALSE(processBlock<double>(*starting, 64));

    // Its process threw on this thread, which is the main thread again when
    // it is ended (its deactivate aborts otherwise), and for the next.
    for (int round = 0; round < 2; ++round) {
        auto clap = host::openStereoEffect(HOSTILE_CLAP_PLUGIN_8, host::SampleSize::single, error);
        ASSERT_TRUE(clap) << error;
        ASSERT_TRUE(clap->start(44100, 64));
        EXPECT_FALSE(processBlock<float>(*clap, 64));
        clap.reset();
    }
}

#if defined(THROWING_LV2_BUNDLE)
// An LV2 instance is made at each start and ended at each stop: a throw
// from any of its calls refuses the start or block it came in, and one
// while it ends is dropped (the instance is gone either way).
TEST(HostilePlugins, AnLv2PluginThrowingFromAnyCallIsRefusedNotACrash)
{
    struct Case {
        const char* call;
        bool starts, works;
    };
    const Case cases[] = {
        {"instantiate", false, false}, {"activate", false, false}, {"run", true, false},
        {"deactivate", true, true},    {"cleanup", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
#if defined(__arm__)
        // instantiate and cleanup are called from inside lilv's C code,
        // which Debian's 32-bit ARM build leaves without unwind tables: a
        // throw there can only terminate, as it would in any host.
        if (std::string(c.call) == "instantiate" || std::string(c.call) == "cleanup") {
            continue;
        }
#endif
        const std::string location =
            std::string(THROWING_LV2_BUNDLE) + "#urn:brinkwall-test:throwing-lv2:" + c.call;
        std::string error;
        auto effect = host::openStereoEffect(location, host::SampleSize::single, error);
        ASSERT_TRUE(effect) << error;
        EXPECT_EQ(effect->start(44100, 64), c.starts);
        EXPECT_EQ(processBlock<float>(*effect, 64), c.works);
        effect->stop();
        // A new instance, ended again, unless the plug-in threw at work.
        EXPECT_EQ(effect->start(48000, 32), c.starts && c.works);
        effect.reset();
    }
}
#endif

} // namespace
