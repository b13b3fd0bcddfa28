// A host's threads at once: the audio thread processes blocks while the
// user-interface thread sends every request a host sends from there, reads
// the meters, or while instances of the same library come and go. Run under
// ThreadSanitizer, it must report nothing.
#include "host/clap_instance.h"
#include "host/vst3_instance.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "support/formats.h"
#include "support/test_signal.h"
#include "support/vst2_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

// Besides the effect, the two threads share just done and blocks. Inputs, outputs and request
// buffers belong to one thread or the other, so a reported race points into the effect itself.
TEST(Threading, AudioThreadAndUserInterfaceThreadTogether)
{
    auto effect = test::makeEffect();
    ASSERT_TRUE(effect);
    effect->start(44100.0f, 256);
    // done carries the order: the release store at the end pairs with the acquire load in the
    // audio loop. blocks is a progress count that guards no other data, so relaxed order is enough
    // for it.
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};

    std::thread audio([&] {
        test::TestSignal signal(40);
        std::vector<float> floatL = signal.floats(256), floatR = signal.floats(256), outFL(256), outFR(256);
        std::vector<double> doubleL = signal.doubles(256), doubleR = signal.doubles(256), outDL(256),
                            outDR(256);
        float* floatIn[] = {floatL.data(), floatR.data()};
        float* floatOut[] = {outFL.data(), outFR.data()};
        double* doubleIn[] = {doubleL.data(), doubleR.data()};
        double* doubleOut[] = {outDL.data(), outDR.data()};
        while (!done.load(std::memory_order_acquire)) {
            effect->processReplacing(floatIn, floatOut, 256);
            effect->processDoubleReplacing(doubleIn, doubleOut, 256);
            for (float v : outFL) {
                // The limit is written as "not above" instead of "at most" because comparisons
                // with NaN are false: a NaN sample passes here, while at-most would fail on it.
                ASSERT_FALSE(std::fabs(v) > 0.94f);
            }
            // Each pass runs one float block and one double block, so the 4000 blocks awaited
            // below are 2000 passes.
            blocks.fetch_add(2, std::memory_order_relaxed);
        }
    });

    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f};
    char name[] = "Bus 1";
    std::vector<char> buffer(512);
    // Both minimums must be met before the loop ends. If 20000 rounds finish while the audio
    // thread has done 1500 blocks, requests continue until it reaches 4000, so a slow audio thread
    // still overlaps with them.
    for (int round = 0; round < 20000 || blocks.load(std::memory_order_relaxed) < 4000; ++round) {
        effect->dispatch(effGetEffectName, 0, 0, buffer.data());
        effect->dispatch(effGetVendorString, 0, 0, buffer.data());
        effect->dispatch(effGetProductString, 0, 0, buffer.data());
        effect->dispatch(effGetVendorVersion);
        effect->dispatch(effGetPlugCategory);
        char capability[] = "plugAsSend";
        EXPECT_EQ(effect->dispatch(effCanDo, 0, 0, capability), 1);
        effect->dispatch(effSetProgramName, 0, 0, name);
        effect->dispatch(effGetProgramName, 0, 0, buffer.data());
        void* chunk = nullptr;
        // The index alternates between 0 and 1, and the size and pointer just returned go straight
        // back under the same index: round 7 both reads and restores with index 1.
        const VstIntPtr size = effect->dispatch(effGetChunk, round % 2, 0, &chunk);
        effect->dispatch(effSetChunk, round % 2, size, chunk);
        effect->record()->setParameter(effect->record(), 0, 0.5f);
        effect->record()->getParameter(effect->record(), 0);
        effect->dispatch(effGetParamName, 0, 0, buffer.data());
        // The usual host order is off, rate, block size, on, but the audio thread doesn't pause
        // for it. A new rate can therefore arrive in the middle of a block. Rates rotate by round,
        // so round 5 sets 48000.
        effect->dispatch(effMainsChanged, 0, 0);
        effect->dispatch(effSetSampleRate, 0, 0, nullptr, rates[round % 4]);
        effect->dispatch(effSetBlockSize, 0, 256);
        effect->dispatch(effMainsChanged, 0, 1);
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    // The join has to come before close, because the audio thread calls into the effect until its
    // loop sees done.
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    effect->close();
}

// The fixture holds nothing; it only carries the format parameter, so each built format becomes a
// separate test named by formatTestName.
class FormatThreads : public testing::TestWithParam<test::Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, FormatThreads, testing::ValuesIn(test::builtFormats()),
                         test::formatTestName);

// One instance processing on the audio thread while another thread opens,
// starts, uses and ends instances of the same library: what a host does when
// a user adds and removes the effect during playback, or a renderer's jobs.
TEST_P(FormatThreads, AudioThreadWhileInstancesComeAndGo)
{
    const test::Format& format = GetParam();
    std::string error;
    // Opening and starting finish before the audio thread is created, and thread creation orders
    // them ahead of its first process call.
    auto playing = host::openStereoEffect(format.location, host::SampleSize::single, error);
    ASSERT_TRUE(playing) << error;
    ASSERT_TRUE(playing->start(48000.0, 256));
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        test::TestSignal signal(41);
        std::vector<float> inL = signal.floats(256), inR = signal.floats(256), outL(256), outR(256);
        float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {outL.data(), outR.data()};
        while (!done.load(std::memory_order_acquire)) {
            ASSERT_TRUE(playing->process(inputs, outputs, 256));
            for (float v : outL) {
                ASSERT_FALSE(std::fabs(v) > 0.94f);
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // A constant 1.5 lies above the 0.94 limit, so the short-lived instances have work to do. Both
    // input channels point at this one buffer, and their output isn't examined, just the success
    // of the call.
    std::vector<float> in(64, 1.5f), outL(64), outR(64);
    float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    // The other instance goes out of scope at the end of each round, so creation and teardown both
    // happen while the first one plays. At least 300 such lifetimes and 1000 played blocks are
    // required.
    for (int round = 0; round < 300 || blocks.load(std::memory_order_relaxed) < 1000; ++round) {
        std::string why;
        auto other = host::openStereoEffect(format.location, host::SampleSize::single, why);
        ASSERT_TRUE(other) << why;
        ASSERT_TRUE(other->start(44100.0, 64));
        ASSERT_TRUE(other->process(inputs, outputs, 64));
    }
    done.store(true, std::memory_order_release);
    audio.join();
}

// The meters are written on the audio thread and read on the host's main
// thread at any moment: CLAP get_value and value_to_text, VST 3
// getParamNormalized and getParamStringByValue, against hot blocks.
void whileTheAudioThreadPlays(const std::function<bool(float**, float**)>& block,
                              const std::function<void()>& read)
{
    // The helper knows nothing of the plugin format: block runs on the new thread and read on the
    // calling one, so whatever the two callables capture must outlive this call. The join before
    // returning guarantees that no block is still running afterwards.
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        test::TestSignal signal(42);
        std::vector<float> inL = signal.floats(256), inR = signal.floats(256), outL(256), outR(256);
        // Only the left channel is tripled, so a sample of 0.5 becomes 1.5 while the right stays
        // as generated.
        for (float& v : inL) {
            v *= 3.0f;
        }
        float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {outL.data(), outR.data()};
        while (!done.load(std::memory_order_acquire)) {
            ASSERT_TRUE(block(inputs, outputs));
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int round = 0; round < 20000 || blocks.load(std::memory_order_relaxed) < 2000; ++round) {
        read();
    }
    done.store(true, std::memory_order_release);
    audio.join();
}

TEST(MeterThreads, TheMainThreadReadsTheMetersWhileTheAudioThreadWritesThem)
{
    std::string error;
    const auto clapLibrary = host::ClapLibrary::open(host::executableDirectory() + "Brinkwall.clap", error);
    ASSERT_TRUE(clapLibrary) << error;
    const auto clap = host::ClapInstance::create(clapLibrary, "com.saltmoor.brinkwall");
    ASSERT_TRUE(clap && clap->activate(48000.0, 1, 256) && clap->startProcessing());
    // The extension table is fetched before the audio thread exists, so the loop below tests the
    // reads and not the lookup.
    const auto* params = clap->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    whileTheAudioThreadPlays(
        [&](float** in, float** out) { return clap->process(in, out, 256) == CLAP_PROCESS_CONTINUE; },
        [&] {
            for (clap_id id = 1; id <= 3; ++id) {
                double value = 0.0;
                ASSERT_TRUE(params->get_value(clap->plugin(), id, &value));
                // Written as a conjunction, this range check also rejects NaN, for which both
                // comparisons are false. The text request then converts this same value, not a
                // second reading that may have moved in between.
                ASSERT_TRUE(value >= -60.0 && value <= 25.0) << value;
                char text[32];
                ASSERT_TRUE(params->value_to_text(clap->plugin(), id, value, text, sizeof text));
            }
        });

    const auto module = host::Vst3Module::open(host::executableDirectory() + "Brinkwall.vst3", error);
    ASSERT_TRUE(module) << error;
    vst3::Uid classId{};
    ASSERT_TRUE(module->firstEffectClass(classId));
    const auto vst3 = host::Vst3Instance::create(module, classId);
    ASSERT_TRUE(vst3 && vst3->start(48000.0, 256, vst3::kSample32));
    host::Vst3Controller* e = vst3->controller();
    whileTheAudioThreadPlays(
        [&](float** in, float** out) { return vst3->process(in, out, 256) == vst3::kResultOk; },
        [&] {
            for (std::uint32_t id = 1; id <= 3; ++id) {
                const double value = e->vtable->getParamNormalized(e, id);
                // The VST 3 value is normalized, so its range is 0 to 1 where CLAP's check above
                // uses -60 to 25.
                ASSERT_TRUE(value >= 0.0 && value <= 1.0) << value;
                vst3::char16 text[128];
                ASSERT_EQ(e->vtable->getParamStringByValue(e, id, value, text), vst3::kResultOk);
            }
        });
}

} // namespace
} // namespace brinkwall
