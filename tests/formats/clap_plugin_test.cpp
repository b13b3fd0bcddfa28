// Brinkwall.clap driven through clap_entry and the CLAP records only, as a
// CLAP host drives it, on every target.
#include "engine/rate_multiple.h"
#include "host/clap_instance.h"
#include "support/awkward_values.h"
#include "support/bits.h"
#include "support/host_float_modes.h"
#include "support/stereo_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

using host::ClapInstance;
using host::ClapLibrary;

// Loads the built module once, then checks what it answers through its C records: the factory and
// descriptor, the extensions, saved state, refused buffers and the meters. Audio tests take an
// instance through activate, startProcessing and blocks of process, and compare the result with a
// rendering by the engine itself. That comparison needs known seeds, so each instance is created
// on a thread of its own. The loaded library is the one thing the tests share; audio state belongs
// to an instance, and several tests rely on it being back at its first state.
constexpr char pluginId[] = "com.saltmoor.brinkwall";

// The static initialiser runs once, on the first call from whichever thread makes it, and C++
// makes other callers wait for it. The static pointer then holds the module until the process
// ends, so descriptor and factory pointers stay valid from one test to the next.
const std::shared_ptr<const ClapLibrary>& library()
{
    static const std::shared_ptr<const ClapLibrary> loaded = [] {
        std::string error;
        auto opened = ClapLibrary::open(host::executableDirectory() + "Brinkwall.clap", error);
        if (!opened) {
            ADD_FAILURE() << error;
            // Callers dereference the result without a check, so a failed open ends the whole run
            // here, after its reason has been logged.
            std::abort();
        }
        return opened;
    }();
    return loaded;
}

// Made on a thread of its own, so it starts from the first seeds.
std::unique_ptr<ClapInstance> freshInstance()
{
    std::unique_ptr<ClapInstance> instance;
    // The join comes before the return, so the lambda's reference to the local pointer stays valid
    // and the finished instance is visible to the caller. A failed creation comes back as null.
    std::thread([&] { instance = ClapInstance::create(library(), pluginId); }).join();
    return instance;
}

using test::engineOutput;
using test::expectSame;
using test::Stereo;

// Cuts the input into blocks by way of renderBlocks and sends each through the instance, in 32 or
// 64 bits as Sample says. The instance must already be activated and started. A block with the
// wrong status is recorded as a failure, but the rendering goes on.
template <typename Sample>
Stereo<Sample> render(ClapInstance& instance, const Stereo<Sample>& in, bool inPlace, std::uint64_t pattern)
{
    return test::renderBlocks(in, inPlace, pattern, [&](Sample** inputs, Sample** outputs, std::size_t n) {
        EXPECT_EQ(instance.process(inputs, outputs, static_cast<std::uint32_t>(n)), CLAP_PROCESS_CONTINUE);
    });
}

TEST(ClapPlugin, EntryFactoryAndDescriptor)
{
    const clap_plugin_entry& entry = library()->entry();
    EXPECT_EQ(entry.clap_version.major, 1u);
    EXPECT_TRUE(entry.init("again")); // repeated init is allowed
    // Balances only the extra init above. The module is still in use, so this call must not tear
    // it down: the factory lookups below have to go on working.
    entry.deinit();
    EXPECT_EQ(entry.get_factory("clap.preset-discovery-factory"), nullptr);
    // Compares addresses: the lookup after the extra init and deinit must yield the same factory
    // record the library already holds.
    EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), library()->factory());

    const clap_plugin_factory* factory = library()->factory();
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // With a count of 1 the only valid index is 0, so 1 is the first one out of range.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, pluginId);
    EXPECT_STREQ(d->name, "Brinkwall");
    EXPECT_STREQ(d->vendor, "saltmoor");
    EXPECT_STREQ(d->version, "1.0.0");
    // These texts may be empty but not null.
    for (const char* field : {d->url, d->manual_url, d->support_url, d->description}) {
        EXPECT_NE(field, nullptr);
    }
    std::vector<std::string> features;
    // The list has no length and ends at a null pointer. Copying into strings makes the comparison
    // below go by text, and the order of the features counts too.
    for (const char* const* f = d->features; *f; ++f) {
        features.emplace_back(*f);
    }
    EXPECT_EQ(features,
              (std::vector<std::string>{"audio-effect", "limiter", "distortion", "mastering", "stereo"}));

    // An unknown id, a null id and a null host must each yield no plugin at all.
    EXPECT_EQ(factory->create_plugin(factory, host::plainClapHost(), "com.saltmoor.other"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, host::plainClapHost(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, pluginId), nullptr);
    const auto instance = freshInstance();
    ASSERT_TRUE(instance);
    // The instance must point at the very record the factory handed out, not at an equal copy.
    EXPECT_EQ(instance->plugin()->desc, d);
}

TEST(ClapPlugin, PortsLatencyAndNothingElse)
{
    const auto instance = freshInstance();
    const auto* ports = instance->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(instance->plugin(), isInput), 1u);
        clap_audio_port_info info;
        // Fills the record with a pattern first, so a field that get leaves unset shows up. On
        // zeroed memory, id and in_place_pair would pass their tests against 0 without being
        // written.
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_TRUE(ports->get(instance->plugin(), 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        // Both widths, never mixed: a host may not send 64-bit in with 32-bit out.
        EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                                  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        // In CLAP this names the port on the other side that may share its buffer. Each side has
        // one port, with id 0, so the pair points both ways.
        EXPECT_EQ(info.in_place_pair, 0u);
        clap_audio_port_info untouched;
        std::memset(&untouched, 0x5a, sizeof untouched);
        EXPECT_FALSE(ports->get(instance->plugin(), 1, isInput, &untouched));
        // Four bytes of 0x5a read as 0x5a5a5a5a, so the refused call did not write the id.
        EXPECT_EQ(untouched.id, 0x5a5a5a5au);
    }
    const auto* latency = instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    ASSERT_NE(latency, nullptr);
    // Asked before any activation, so the answer cannot depend on a sample rate having been set.
    EXPECT_EQ(latency->get(instance->plugin()), 1u);
    // The names with a trailing space show that ids are matched whole: a comparison by prefix
    // would take them for the real extensions.
    for (const char* id :
         {"clap.gui", "clap.note-ports", "clap.tail", "", "clap.audio-ports ", "clap.params "}) {
        EXPECT_EQ(instance->plugin()->get_extension(instance->plugin(), id), nullptr) << id;
    }
    EXPECT_EQ(instance->plugin()->get_extension(instance->plugin(), nullptr), nullptr);
}

TEST(ClapPlugin, StateIsAVersionedMarkerAndAnythingElseIsRefused)
{
    const auto instance = freshInstance();
    std::vector<unsigned char> saved;
    ASSERT_TRUE(instance->saveState(saved));
    // Four letters followed by 0, 0, 0, 1. The save must produce exactly these eight bytes.
    const std::vector<unsigned char> marker = {'B', 'R', 'K', 'W', 0, 0, 0, 1};
    EXPECT_EQ(saved, marker);
    EXPECT_TRUE(instance->loadState(saved));
    EXPECT_TRUE(instance->loadState(saved, 1)); // a host that hands out a byte at a time
    // Each copy is spoilt in one way: a last byte of 2 for a later version, nine bytes, seven
    // bytes, and a wrong first letter. The nine-byte one is refused only if the loader looks past
    // the eighth byte.
    std::vector<unsigned char> later = marker, longer = marker, shorter = marker, other = marker;
    later.back() = 2;
    longer.push_back(0);
    shorter.pop_back();
    other[0] = 'X';
    for (const auto& bad : {std::vector<unsigned char>{}, later, longer, shorter, other,
                            std::vector<unsigned char>(100000, 0xFF)}) {
        EXPECT_FALSE(instance->loadState(bad)) << bad.size() << " bytes";
    }
}

TEST(ClapPlugin, ActivationAndResetForgetThePastAndEveryLegalOrderWorks)
{
    const Stereo<float> in(3000, 40);
    // One reference serves all four orders, since each must begin at the same first state. It uses
    // rate multiple 1, which fits 44100 Hz.
    const Stereo<float> expected = engineOutput(in, 1);
    const auto instance = freshInstance();
    const auto other = freshInstance(); // several instances at once share nothing
    // Stays active through the whole test and is never reset. Its renderings between the runs are
    // not compared; they would disturb the first instance if the two shared any state.
    ASSERT_TRUE(other->activate(48000.0, 1, 512));
    ASSERT_TRUE(other->startProcessing());
    // activate/deactivate, start/stop and reset in the orders hosts use;
    // every run starts from the instance's own first state.
    for (int order = 0; order < 4; ++order) {
        ASSERT_TRUE(instance->activate(44100.0, 32, 1024));
        ASSERT_TRUE(instance->startProcessing());
        // Reset in the middle of processing, with audio already behind it.
        if (order == 1) {
            render(*instance, in, false, 2);
            instance->reset();
        }
        // Reset once while stopped and again after the restart. The second must land on the same
        // first state, so a reset has to restore the seeds rather than draw new ones.
        if (order == 2) {
            render(*instance, in, false, 3);
            instance->stopProcessing();
            instance->reset();
            ASSERT_TRUE(instance->startProcessing());
            instance->reset();
        }
        expectSame(render(*instance, in, false, 2), expected, "order " + std::to_string(order));
        render(*other, in, true, 3);
        // CLAP wants processing stopped before deactivation, and deactivation before the next
        // activate at the top of the loop.
        instance->stopProcessing();
        instance->deactivate();
    }
    // A new rate takes effect with activation.
    ASSERT_TRUE(instance->activate(192000.0, 1, 4096));
    ASSERT_TRUE(instance->startProcessing());
    // At 192000 Hz the reference uses multiple 4 instead of 1. A rate kept from the earlier
    // activations would give different samples.
    expectSame(render(*instance, in, false, 2), engineOutput(in, 4), "192 kHz");
}

TEST(ClapPlugin, BadBuffersAreRefusedWithoutTouchingMemory)
{
    const auto instance = freshInstance();
    ASSERT_TRUE(instance->activate(44100.0, 1, 4096));
    ASSERT_TRUE(instance->startProcessing());
    const clap_plugin* plugin = instance->plugin();
    // Fills the buffers with one known value, which is never written again, so a stray write in
    // one case would still be seen after a later one.
    const float guard = 123.25f;
    std::vector<float> l(64, guard), r(64, guard), ol(64, guard), orr(64, guard);
    std::vector<double> dl(64, guard), dr(64, guard);
    float* in32[] = {l.data(), r.data()};
    float* out32[] = {ol.data(), orr.data()};
    float* oneNull[] = {ol.data(), nullptr};
    double* in64[] = {dl.data(), dr.data()};

    struct Case {
        const char* name;
        clap_audio_buffer in, out;
        std::uint32_t inputs, outputs, frames;
        std::int32_t expected;
    };
    // The fields are the 32-bit channel pointers, the 64-bit ones, the channel count, the latency
    // and the constant mask. A null pointer array means that width is not supplied.
    const clap_audio_buffer good32in{in32, nullptr, 2, 0, 0}, good32out{out32, nullptr, 2, 0, 0};
    // With three output channels declared, the array still holds two pointers, so the refusal must
    // come before a third is read. With no ports the buffer pointers are valid, so the counts must
    // decide. A block of zero frames is legal: it succeeds and writes nothing.
    const Case cases[] = {
        {"no ports", good32in, good32out, 0, 0, 64, CLAP_PROCESS_ERROR},
        {"no output port", good32in, good32out, 1, 0, 64, CLAP_PROCESS_ERROR},
        {"mono input", {in32, nullptr, 1, 0, 0}, good32out, 1, 1, 64, CLAP_PROCESS_ERROR},
        {"three output channels", good32in, {out32, nullptr, 3, 0, 0}, 1, 1, 64, CLAP_PROCESS_ERROR},
        {"no buffers at all", {nullptr, nullptr, 2, 0, 0}, good32out, 1, 1, 64, CLAP_PROCESS_ERROR},
        {"a null channel", good32in, {oneNull, nullptr, 2, 0, 0}, 1, 1, 64, CLAP_PROCESS_ERROR},
        {"64-bit in, 32-bit out", {nullptr, in64, 2, 0, 0}, good32out, 1, 1, 64, CLAP_PROCESS_ERROR},
        {"no frames", good32in, good32out, 1, 1, 0, CLAP_PROCESS_CONTINUE},
    };
    for (const Case& t : cases) {
        // Copies, because the table is const and the process record takes its output buffers as
        // writable.
        clap_audio_buffer in = t.in, out = t.out;
        clap_process process{};
        process.frames_count = t.frames;
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = t.inputs;
        process.audio_outputs_count = t.outputs;
        EXPECT_EQ(plugin->process(plugin, &process), t.expected) << t.name;
        // Covers the accepted block of zero frames as well as the refused ones. The comparison is
        // by bits and stops at the first changed sample.
        for (std::size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(test::bitsOf(ol[i]), test::bitsOf(guard)) << t.name;
            ASSERT_EQ(test::bitsOf(orr[i]), test::bitsOf(guard)) << t.name;
        }
    }
    // Refused blocks left no trace: the next good one starts from the first state.
    const Stereo<float> in(500, 41);
    expectSame(render(*instance, in, false, 2), engineOutput(in, 1), "after the refusals");
}

// The clip meters are three read-only parameters: described, read, printed,
// never typed; their changes go out as well-formed parameter-value events,
// and a host without event lists still gets its audio.
// Any double a host passes to value_to_text: the text of a value in the
// range (its ends beyond it, the default for not a number); and the values
// a host reads after audio that is anything but music stay in the range.
TEST(ClapPlugin, EveryMeterAnswerStaysInItsRangeWhateverTheValue)
{
    const auto instance = freshInstance();
    const clap_plugin* plugin = instance->plugin();
    const auto* params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    // The buffer starts zeroed, so it makes a valid string even if the call fails and writes
    // nothing.
    const auto textOf = [&](clap_id id, double value) {
        char text[64] = {};
        EXPECT_TRUE(params->value_to_text(plugin, id, value, text, sizeof text));
        return std::string(text);
    };
    // Kept for the second half of the test, which checks the readings against the same ranges.
    std::vector<clap_param_info> infos(3);
    for (std::uint32_t k = 0; k < 3; ++k) {
        clap_param_info& info = infos[k];
        ASSERT_TRUE(params->get_info(plugin, k, &info));
        for (const double v : test::awkwardValues()) {
            const std::string what = "meter " + std::to_string(info.id) + " given " + std::to_string(v);
            const std::string text = textOf(info.id, v);
            // True only for not a number, for which both range comparisons below are false.
            // Otherwise a value at or past an end must print as that end: for a meter from 0 to
            // 12, 40 gives the text of 12.
            if (v != v) {
                EXPECT_EQ(text, textOf(info.id, info.default_value)) << what;
            }
            if (v >= info.max_value) {
                EXPECT_EQ(text, textOf(info.id, info.max_value)) << what;
            }
            if (v <= info.min_value) {
                EXPECT_EQ(text, textOf(info.id, info.min_value)) << what;
            }
        }
    }

    ASSERT_TRUE(instance->activate(44100.0, 1, 4096));
    ASSERT_TRUE(instance->startProcessing());
    const std::vector<double> values = test::awkwardValues();
    std::vector<double> inL(4096), inR(4096), outL(4096), outR(4096);
    // No reset between rounds, so whatever one round leaves in the engine or the meters carries
    // into the next, and the readings must still stay in range.
    for (std::size_t round = 0; round < values.size(); ++round) {
        for (std::size_t i = 0; i < inL.size(); ++i) {
            inL[i] = values[round];
            // Left holds one value for the whole block while right walks the list from the same
            // place, so the two channels meet in many pairings.
            inR[i] = values[(round + i) % values.size()];
        }
        double* inputs[] = {inL.data(), inR.data()};
        double* outputs[] = {outL.data(), outR.data()};
        ASSERT_EQ(instance->process(inputs, outputs, 4096), CLAP_PROCESS_CONTINUE);
        for (const clap_param_info& info : infos) {
            double value = 0.0;
            ASSERT_TRUE(params->get_value(plugin, info.id, &value));
            // Written as two comparisons that must both hold, so a reading that is not a number
            // fails as well.
            EXPECT_TRUE(value >= info.min_value && value <= info.max_value)
                << "meter " << info.id << " reads " << value << " after round " << round;
            double reported = 0.0;
            // A meter with no reported value to give is passed over here; its get_value reading
            // has been checked above.
            if (instance->reportedValue(info.id, reported)) {
                EXPECT_TRUE(reported >= info.min_value && reported <= info.max_value)
                    << "meter " << info.id << " reported " << reported;
            }
        }
    }
}

TEST(ClapPlugin, TheMetersAreReadOnlyParametersWhoseChangesGoOutAsEvents)
{
    const auto instance = freshInstance();
    const clap_plugin* plugin = instance->plugin();
    const auto* params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(plugin), 3u);
    // The rest value is both the declared default and what a meter must read before any audio: 0
    // for the first two, the bottom of the range for the peak.
    const struct {
        clap_id id;
        const char* name;
        double minimum, maximum, rest;
    } meters[] = {{1, "Clipped", 0, 25, 0}, {2, "Max reduction", 0, 12, 0}, {3, "Output peak", -60, 0, -60}};
    for (std::uint32_t k = 0; k < 3; ++k) {
        clap_param_info info;
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_TRUE(params->get_info(plugin, k, &info));
        EXPECT_EQ(info.id, meters[k].id);
        EXPECT_EQ(info.flags, CLAP_PARAM_IS_READONLY) << "not automatable, not modulatable, not hidden";
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.name, meters[k].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.min_value, meters[k].minimum);
        EXPECT_EQ(info.max_value, meters[k].maximum);
        EXPECT_EQ(info.default_value, meters[k].rest);
        // Outside the range of every meter, so the check against the rest value proves that
        // get_value wrote its answer.
        double value = 1234.0;
        ASSERT_TRUE(params->get_value(plugin, info.id, &value));
        EXPECT_EQ(value, meters[k].rest) << "before any audio";
        EXPECT_FALSE(params->text_to_value(plugin, info.id, "12", &value));
    }
    clap_param_info untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    // Indices run from 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(params->get_info(plugin, 3, &untouched));
    EXPECT_EQ(untouched.id, 0x5a5a5a5au);
    EXPECT_FALSE(params->get_info(plugin, 0, nullptr));
    double value = 0.0;
    // get_value takes an id, not an index. The ids here are 1 to 3, so 0 is unknown, though it is
    // a valid index for get_info.
    EXPECT_FALSE(params->get_value(plugin, 0, &value));
    EXPECT_FALSE(params->get_value(plugin, 1, nullptr));
    char text[64];
    ASSERT_TRUE(params->value_to_text(plugin, 1, 12.5, text, sizeof text));
    EXPECT_STREQ(text, "12.50 %");
    ASSERT_TRUE(params->value_to_text(plugin, 3, -3.25, text, sizeof text));
    EXPECT_STREQ(text, "-3.25 dBFS");
    // No room even for the terminating zero, so the call must refuse. The next line tries an id
    // one past the last.
    EXPECT_FALSE(params->value_to_text(plugin, 1, 12.5, text, 0));
    EXPECT_FALSE(params->value_to_text(plugin, 4, 12.5, text, sizeof text));
    // Both event lists are null and the instance is not yet active; the call must simply return.
    params->flush(plugin, nullptr, nullptr);

    // Hot material: every meter moves, and the host's copy follows get_value.
    ASSERT_TRUE(instance->activate(48000.0, 1, 4096));
    ASSERT_TRUE(instance->startProcessing());
    // 14400 frames, sent below as 30 blocks of 480. Only the left channel is tripled.
    Stereo<float> in(4800 * 3, 91), out(4800 * 3);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        in.left[i] *= 3.0f;
    }
    for (std::size_t done = 0; done < in.left.size(); done += 480) {
        float* inputs[] = {in.left.data() + done, in.right.data() + done};
        float* outputs[] = {out.left.data() + done, out.right.data() + done};
        ASSERT_EQ(instance->process(inputs, outputs, 480), CLAP_PROCESS_CONTINUE);
    }
    EXPECT_EQ(instance->malformedEvents(), 0u);
    for (const auto& m : meters) {
        double reported = 0.0;
        ASSERT_TRUE(instance->reportedValue(m.id, reported)) << m.name;
        ASSERT_TRUE(params->get_value(plugin, m.id, &value));
        // Equal to the last bit, so the event carries the full value rather than a rounded one,
        // and no change is left unreported after the last block.
        EXPECT_EQ(test::bitsOf(reported), test::bitsOf(value)) << m.name;
        // Without this, a meter stuck at its rest value would pass the comparison above.
        EXPECT_NE(value, m.rest) << m.name;
    }

    // Calls the plugin's own process function with a hand-built record instead of going through
    // the instance wrapper, which lets the event lists be left out.
    float* inputs[] = {in.left.data(), in.right.data()};
    float* outputs[] = {out.left.data(), out.right.data()};
    clap_audio_buffer inBuffer{inputs, nullptr, 2, 0, 0}, outBuffer{outputs, nullptr, 2, 0, 0};
    // Zeroing the record leaves the input and output event lists null. The meters must do without
    // them while the block still succeeds.
    clap_process process{};
    process.frames_count = 480;
    process.audio_inputs = &inBuffer;
    process.audio_outputs = &outBuffer;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE) << "no event lists";
}

} // namespace
} // namespace brinkwall
