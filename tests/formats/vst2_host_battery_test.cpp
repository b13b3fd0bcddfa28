// The call sequences real hosts send, the abuse strict validators try, many
// instances at once, state recall and thousands of open/close cycles, all
// through the exported entry. Passing means no crash, inputs untouched,
// nothing written past a frame count, and the same answers afterwards.
#include "interfaces/vst2_effect_opcodes.h"
#include "support/bits.h"
#include "support/contract.h"
#include "support/test_signal.h"
#include "support/vst2_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

using test::makeEffect;

// A host's view of one instance, with buffers checked after every block.
class Session {
  public:
    // The session takes over the instance. The fixed seed gives each session the same sample
    // stream, so a failure repeats. The check is non-fatal because a fatal one returns from its
    // function, which a constructor doesn't permit.
    explicit Session(std::unique_ptr<host::Vst2Instance> made) : effect(std::move(made)), signal(3)
    {
        EXPECT_TRUE(effect);
    }

    host::Vst2Instance& fx() { return *effect; }

    // The pointer argument is always null here. Requests that need memory go through text, ask or
    // withPointer, or through fx() when the caller wants the pointer back.
    VstIntPtr send(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, float opt = 0.0f)
    {
        return effect->dispatch(opcode, index, value, nullptr, opt);
    }

    // A request that writes text into a host buffer of `size` bytes filled with `prefill`.
    std::string text(VstInt32 opcode, std::size_t size = 512, const char* prefill = "")
    {
        // The 16 extra bytes start as zero and must still be zero afterwards, so a text that runs
        // beyond size shows up as a nonzero byte.
        std::vector<char> buffer(size + 16, '\0');
        // strncpy fills the rest of size with zeros. A prefill stays visible if the request writes
        // nothing, so a caller that prefills "Unknown" and reads back "saltmoor" knows that the
        // plugin answered.
        std::strncpy(buffer.data(), prefill, size);
        effect->dispatch(opcode, 0, 0, buffer.data());
        for (std::size_t i = size; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], '\0') << "opcode " << opcode << " wrote past a " << size << "-byte buffer";
        }
        // A text that fills all of size has no terminator inside it. This one falls in the extra
        // bytes, so building the string stops there at the latest.
        buffer[size] = '\0';
        return buffer.data();
    }

    VstIntPtr ask(const std::string& capability)
    {
        // The query is copied into writable memory with its own terminator. An empty capability
        // therefore sends a single zero byte, which is a different case from a null pointer.
        std::vector<char> query(capability.begin(), capability.end());
        query.push_back('\0');
        return effect->dispatch(effCanDo, 0, 0, query.data());
    }

    VstIntPtr withPointer(VstInt32 opcode, VstInt32 index, VstIntPtr value, std::size_t bytes)
    {
        // The zeroed record lives for this one call and is then discarded; callers see only the
        // return value, never what was written.
        std::vector<char> record(bytes, '\0');
        return effect->dispatch(opcode, index, value, record.data());
    }

    // One block; separate buffers unless inPlace. Checks the inputs stay as
    // they were and nothing lands past the frame count.
    template <typename Sample> void block(VstInt32 frames, bool inPlace = false)
    {
        // Negative counts size the buffers as zero, but the plugin still receives the original
        // number. Each buffer has 8 samples beyond n to catch overruns.
        const auto n = static_cast<std::size_t>(frames > 0 ? frames : 0);
        // 123.25 is exact in float and in double, so it can be compared by bits. It also lies far
        // above 0.94, so an output frame that the plugin left unwritten on the left fails the
        // level check below.
        const Sample guard = static_cast<Sample>(123.25);
        std::vector<Sample> inL(n + 8, guard), inR(n + 8, guard), outL(n + 8, guard), outR(n + 8, guard);
        for (std::size_t i = 0; i < n; ++i) {
            inL[i] = static_cast<Sample>(signal.next());
            inR[i] = static_cast<Sample>(signal.next());
        }
        const std::vector<Sample> keepL = inL, keepR = inR;
        Sample* inputs[] = {inL.data(), inR.data()};
        Sample* outputs[] = {outL.data(), outR.data()};
        // In place, the input pointers serve as outputs too; outL and outR then keep their guard
        // values throughout and the result is read from inL.
        effect->process(inputs, inPlace ? inputs : outputs, frames);
        for (std::size_t i = 0; i < n + 8; ++i) {
            if (!inPlace) {
                // Bits are compared because the material can hold NaN, which never equals itself,
                // and because 0.0 and -0.0 would otherwise count as the same. A failed assertion
                // leaves only this method; the calling test goes on.
                ASSERT_EQ(test::bitsOf(inL[i]), test::bitsOf(keepL[i])) << "input changed at " << i;
                ASSERT_EQ(test::bitsOf(inR[i]), test::bitsOf(keepR[i])) << "input changed at " << i;
            }
            if (i >= n) {
                // Both pairs are checked beyond n whichever mode is used. With 17 frames, indexes
                // 17 to 24 must still hold the guard.
                ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(guard))
                    << "written past " << frames << " frames";
                ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(guard))
                    << "written past " << frames << " frames";
                ASSERT_EQ(test::bitsOf(inL[i]), test::bitsOf(guard))
                    << "written past " << frames << " frames";
            } else {
                // NaN in the material passes through one frame late, as it should.
                ASSERT_FALSE(std::fabs(static_cast<double>((inPlace ? inL : outL)[i])) > 0.94)
                    << "frame " << i;
            }
        }
    }

    void close() { EXPECT_EQ(effect->close(), 1); }

  private:
    std::unique_ptr<host::Vst2Instance> effect;
    // The stream runs on from block to block, so consecutive blocks of a session form one
    // continuous signal, not the same block repeated.
    test::TestSignal signal;
};

// Layout requests: addresses that hold null pointers must stay null.
void askArrangement(Session& s)
{
    void* input = nullptr;
    void* output = nullptr;
    // The input address travels in the integer value and the output address in the pointer. Both
    // point to null pointers owned by this function, so a write through either one is seen below.
    s.fx().dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), &output);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(output, nullptr);
}

void setArrangement(Session& s)
{
    // Each record is 232 zeroed bytes, so whatever the plugin reads from it is zero. The answer
    // isn't checked; later blocks show whether the request did any harm.
    std::vector<char> in(8 + 2 * 112, '\0'), out(8 + 2 * 112, '\0');
    s.fx().dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.data()), out.data());
}

TEST(HostReplay, PluginvalAndOtherJuceHosts)
{
    Session s(makeEffect());
    // The whole opening sequence is sent twice to one instance, with the layout and pin questions
    // in the first round only. A repeated effOpen must leave the effect usable.
    for (int init = 0; init < 2; ++init) {
        s.send(effIdentify);
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.send(effSetBlockSize, 0, 512);
        s.send(effOpen);
        if (init == 0) {
            askArrangement(s);
            for (VstInt32 pin = 0; pin < 2; ++pin) {
                s.withPointer(effGetInputProperties, pin, 0, 128);
                s.withPointer(effGetOutputProperties, pin, 0, 128);
            }
            setArrangement(s);
            s.ask("bypass");
        }
    }
    s.send(effSetProgram, 0, 0);
    for (VstInt32 pin = 0; pin < 2; ++pin) {
        s.send(effConnectInput, pin, 1);
        s.send(effConnectOutput, pin, 1);
    }
    // The index is 0 and the value -1. The 256-byte record absorbs any text, and neither it nor
    // the answer is examined.
    s.withPointer(effGetProgramNameIndexed, 0, -1, 256);
    EXPECT_EQ(s.text(effGetProgramName, 256), "Default");
    s.ask("receiveVstMidiEvent");
    EXPECT_EQ(s.text(effGetEffectName), "Brinkwall");
    s.text(effGetVendorString);
    s.text(effGetProductString);
    s.send(effGetPlugCategory);
    s.send(effGetVendorVersion);
    s.send(effOpen);
    for (int prepare = 0; prepare < 2; ++prepare) {
        // The second prepare comes while switched on, as pluginval sends it.
        setArrangement(s);
        // Round 0 prepares at 44100 with precision 0 and switches on; round 1 moves to 96000 with
        // precision 1 while still on.
        s.send(effSetSampleRate, 0, 0, prepare ? 96000.0f : 44100.0f);
        s.send(effSetBlockSize, 0, 512);
        s.send(effSetProcessPrecision, 0, prepare);
        if (prepare == 0) {
            s.send(effMainsChanged, 0, 1);
        }
        s.send(effStartProcess);
        for (VstInt32 frames : {512, 32, 32, 17, 512}) {
            // Both sample types run after either precision request, so the announced precision
            // must not disable the other callback. Running in place means that each output sample
            // overwrites an input sample the plugin must already have read.
            s.block<float>(frames, true);
            s.block<double>(frames, true);
        }
    }
    void* chunk = nullptr;
    // The state is requested while the effect is still switched on and processing, before the stop
    // and off calls that follow.
    s.fx().dispatch(effGetChunk, 0, 0, &chunk);
    s.send(effStopProcess);
    s.send(effMainsChanged, 0, 0);
    s.send(effGetTailSize);
    // The contract check needs a live instance, so it comes after the replay and before close. It
    // shows that the sequence left no lasting change in how the effect answers.
    test::expectContractHolds(s.fx());
    s.close();
}

TEST(HostReplay, CarlaAndItsScanner)
{
    Session s(makeEffect());
    s.send(effIdentify);
    s.send(effSetProcessPrecision, 0, 0);
    // The combined request is followed by the two separate ones with the same values, so the
    // effect sees each setting twice.
    s.send(effSetBlockSizeAndSampleRate, 0, 512, 48000.0f);
    s.send(effSetSampleRate, 0, 0, 48000.0f);
    s.send(effSetBlockSize, 0, 512);
    s.send(effOpen);
    EXPECT_EQ(s.send(effGetPlugCategory), 1);
    EXPECT_NE(s.fx().record()->uniqueID, 0);
    EXPECT_EQ(s.text(effGetEffectName, 256), "Brinkwall");
    for (VstInt32 pin = 0; pin < 2; ++pin) {
        s.send(effConnectInput, pin, 1);
        s.send(effConnectOutput, pin, 1);
    }
    EXPECT_EQ(s.send(effGetVstVersion), 2400);
    // Only this one value is ruled out, so a plain refusal of -1 passes.
    EXPECT_NE(s.ask("hasCockosExtensions"), static_cast<VstIntPtr>(0xbeef0000));
    // The second activation repeats all the settings after a full stop, which shows that switching
    // off leaves the effect able to start again.
    for (int activation = 0; activation < 2; ++activation) {
        s.send(effSetProcessPrecision, 0, 0);
        s.send(effSetBlockSizeAndSampleRate, 0, 512, 48000.0f);
        s.send(effSetSampleRate, 0, 0, 48000.0f);
        s.send(effSetBlockSize, 0, 512);
        s.send(effMainsChanged, 0, 1);
        s.send(effStartProcess);
        // Blocks split at event times: calls shorter than the block size.
        for (VstInt32 frames : {512, 100, 412, 1, 511, 512}) {
            // The sizes split whole blocks: 100 and 412 make 512, and so do 1 and 511. The
            // one-frame call is the shortest that still has to carry state into the next.
            s.block<float>(frames);
        }
        s.send(effStopProcess);
        s.send(effMainsChanged, 0, 0);
    }
    test::expectContractHolds(s.fx());
    s.close();
}

TEST(HostReplay, ArdourScanAndSession)
{
    Session s(makeEffect("main")); // Ardour looks for main first
    s.fx().record()->user = &s;    // and keeps its own pointer here
    s.send(effOpen);
    s.send(effGetVstVersion);
    EXPECT_EQ(s.text(effGetEffectName, 65), "Brinkwall");
    EXPECT_EQ(s.text(effGetVendorString, 65, "Unknown"), "saltmoor");
    s.send(effGetPlugCategory);
    for (const char* capability : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                                   "sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents"}) {
        // Each of these must be refused outright with -1, not answered with 0.
        EXPECT_EQ(s.ask(capability), -1) << capability;
    }
    s.send(effSetSampleRate, 0, 0, 48000.0f);
    s.send(effSetBlockSize, 0, 1024);
    s.send(effSetProgram, 0, 0);
    s.send(effMainsChanged, 0, 1);
    s.block<float>(1024, true);
    // With no frames, the buffers hold only their 8 guard samples, and all of them must survive
    // although the pointers are valid.
    s.block<float>(0, true);       // zero-frame calls do occur inside hosts
    s.send(effMainsChanged, 0, 0); // a block-size change: off, set, on
    s.send(effSetBlockSize, 0, 256);
    s.send(effMainsChanged, 0, 1);
    s.block<float>(256, true);
    void* chunk = nullptr;
    s.fx().dispatch(effGetChunk, 0, 0, &chunk);
    s.send(effMainsChanged, 0, 0);
    test::expectContractHolds(s.fx());
    s.close();
}

TEST(HostReplay, LmmsHelperProcess)
{
    Session s(makeEffect());
    s.send(effOpen);
    // The first round switches off an effect that was never on; the second switches off one that
    // is running. Both must accept the settings that follow.
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
        s.send(effMainsChanged, 0, 0);
        s.send(effSetBlockSize, 0, 256);
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.send(effMainsChanged, 0, 1);
    }
    // LMMS's buffers are exactly 32, 64, 64 and 24 bytes, one short of the
    // interface's N characters plus terminator; ours give that extra byte.
    EXPECT_EQ(s.text(effGetEffectName, 33), "Brinkwall");
    EXPECT_EQ(s.text(effGetVendorString, 65), "saltmoor");
    EXPECT_EQ(s.text(effGetProductString, 65), "saltmoor Brinkwall");
    EXPECT_EQ(s.text(effGetProgramName, 25), "Default");
    // The effect has no parameters, so the zero-filled buffer must still read as an empty string.
    EXPECT_EQ(s.text(effGetParamName, 9), "");
    for (int i = 0; i < 8; ++i) {
        s.block<float>(256);
    }
    s.send(effMainsChanged, 0, 0);
    test::expectContractHolds(s.fx());
    s.close();
}

// Each braced scope has its own session, closed and destroyed before the next begins, so one
// host's unusual order can't influence another's.
TEST(HostReplay, RecordedOlderHosts)
{
    // Cubase's scan: everything before effOpen, then close.
    {
        Session s(makeEffect());
        s.send(effGetVstVersion);
        s.send(effSetProcessPrecision, 0, 0);
        s.send(effSetBlockSize, 0, 1024);
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.ask("receiveVstMidiEvent");
        s.ask("sendVstMidiEvent");
        s.text(effGetVendorString);
        s.send(effGetVendorVersion);
        s.send(effGetPlugCategory);
        s.ask("bypass");
        s.ask("midiProgramNames");
        test::expectContractHolds(s.fx());
        s.close();
    }
    // Ableton Live's scan never opens.
    {
        Session s(makeEffect());
        s.send(effGetVstVersion);
        s.send(effGetPlugCategory);
        s.send(effGetPlugCategory);
        // With no effOpen sent at all, close must still answer 1.
        s.close();
    }
    // REAPER closes without switching off.
    {
        Session s(makeEffect());
        s.send(effOpen);
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.send(effSetBlockSize, 0, 1024);
        s.text(effGetEffectName);
        s.ask("hasCockosExtensions");
        s.send(effMainsChanged, 0, 1);
        s.send(effStartProcess);
        s.ask("receiveVstEvent");
        s.ask("receiveVstMidiEvent");
        s.send(effGetPlugCategory);
        s.ask("sendVstEvents");
        s.send(effIdle);
        s.send(effGetProgram, 0, -1);
        // A double block runs although no precision request was sent, so that callback can't
        // depend on one.
        s.block<double>(1024);
        s.send(effStopProcess);
        test::expectContractHolds(s.fx());
        s.close();
    }
    // FL Studio: odd block sizes before and after effOpen, processing before switching on.
    {
        Session s(makeEffect());
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.send(effSetBlockSize, 0, 7984);
        // This block comes before both effOpen and the first switch-on, and block still expects
        // limited output and intact guards.
        s.block<float>(7984);
        s.send(effOpen);
        s.send(effSetSampleRate, 0, 0, 44100.0f);
        s.send(effSetBlockSize, 0, 7984);
        s.send(61 /* effSetEditKnobMode */, 0, 2);
        s.send(effMainsChanged, 0, 0);
        s.send(effSetBlockSize, 0, 4410);
        s.send(effMainsChanged, 0, 1);
        s.block<float>(4410);
        test::expectContractHolds(s.fx());
        s.close();
    }
    // Sonar: vendor probes before effOpen, switching off before anything started.
    {
        Session s(makeEffect());
        // The probe arrives before effOpen with a null pointer. Its answer is ignored; what
        // matters is that the session works afterwards.
        s.fx().dispatch(effVendorSpecific, fourCharacters('C', 'a', 'k', 'e'), 0, nullptr, 0.0f);
        s.send(effGetPlugCategory);
        s.send(effOpen);
        for (const char* capability : {"noRealTime", "receiveVstTimeInfo", "ChainPluginAPI", "bypass"}) {
            EXPECT_EQ(s.ask(capability), -1);
        }
        s.send(effMainsChanged, 0, 0);
        s.send(effStopProcess);
        for (VstInt32 key = 0; key < 128; ++key) {
            // The key number goes in the value, and each of the 128 requests gets a fresh zeroed
            // record.
            s.withPointer(66 /* effGetMidiKeyName */, 0, key, 128);
        }
        test::expectContractHolds(s.fx());
        s.close();
    }
    // VSTHost: layout before effOpen, the whole documented capability list,
    // ends switched on.
    {
        Session s(makeEffect());
        s.ask("bypass");
        askArrangement(s);
        s.send(effOpen);
        // The block size changes only while the effect is off, and each size is then processed as
        // one full block.
        for (VstInt32 size : {11025, 4410}) {
            s.send(effSetBlockSize, 0, size);
            s.send(effMainsChanged, 0, 1);
            s.block<float>(size);
            s.send(effMainsChanged, 0, 0);
        }
        const char* listed[] = {"plugAsChannelInsert",
                                "plugAsSend",
                                "mixDryWet",
                                "noRealTime",
                                "multipass",
                                "metapass",
                                "1in1out",
                                "1in2out",
                                "2in1out",
                                "2in2out",
                                "2in4out",
                                "4in2out",
                                "4in4out",
                                "4in8out",
                                "8in4out",
                                "8in8out",
                                "receiveVstTimeInfo",
                                "offline",
                                "midiProgramNames",
                                "conformsToWindowRules"};
        for (const char* capability : listed) {
            // Just two of the twenty listed strings are accepted. "2in2out" is among the refused
            // ones although the effect has two inputs and two outputs.
            const bool ours = std::strcmp(capability, "plugAsChannelInsert") == 0 ||
                              std::strcmp(capability, "plugAsSend") == 0;
            EXPECT_EQ(s.ask(capability), ours ? 1 : -1) << capability;
        }
        s.send(effMainsChanged, 0, 1);
        test::expectContractHolds(s.fx());
        s.close();
    }
}

TEST(HostAbuse, StrictValidatorSequences)
{
    Session s(makeEffect());
    s.send(effOpen);
    s.send(effOpen);
    s.block<float>(64); // before switching on
    s.send(effMainsChanged, 0, 1);
    s.send(effMainsChanged, 0, 0);
    s.block<double>(64); // after switching off

    const VstIntPtr oddValues[] = {0, -1, 1, INT32_MIN, INT32_MAX, INTPTR_MIN, INTPTR_MAX};
    // The sweep makes 100 opcodes times 5 indexes times 7 values, 3500 calls, all with a null
    // pointer. effClose is left out because the same instance is used for the rest of the test.
    for (VstInt32 opcode = 0; opcode <= 100; ++opcode) {
        if (opcode == effClose) {
            continue;
        }
        for (VstInt32 index : {0, -1, 1, 1000, INT32_MIN}) {
            for (VstIntPtr value : oddValues) {
                s.fx().dispatch(opcode, index, value, nullptr, -1.0f);
            }
        }
    }
    // The sweep also sent effSetSampleRate with -1.0, so a real rate is put back before processing
    // resumes.
    s.send(effSetSampleRate, 0, 0, 44100.0f);

    s.send(effMainsChanged, 0, 1);
    test::TestSignal pick(8);
    // Eight rates, six sizes and five frame counts give 240 blocks, all while switched on. The
    // frame count may exceed the announced size: after a size of 1, blocks of up to 5 frames still
    // arrive.
    for (float rate : {1.0f, 8000.0f, 22050.0f, 44100.0f, 88200.0f, 352800.0f, 705600.0f, 1.4e6f}) {
        for (VstInt32 size : {1, 2, 3, 64, 4096, 65600}) {
            s.send(effSetSampleRate, 0, 0, rate);
            s.send(effSetBlockSize, 0, size);
            for (VstInt32 frames = 1; frames <= 5; ++frames) {
                // The fixed seed makes the mix of sample types repeatable. A double block draws
                // once more to choose in-place buffers; float blocks here always use separate
                // ones.
                if (pick.below(2)) {
                    s.block<float>(frames);
                } else {
                    s.block<double>(frames, pick.below(2) == 1);
                }
            }
        }
    }
    s.block<float>(65600);

    EXPECT_EQ(s.ask(""), -1);
    EXPECT_EQ(s.ask(std::string(60, 'p')), -1);
    std::string noise(1112, ' ');
    for (char& c : noise) {
        // Adding 1 keeps zero out of the noise, so the plugin sees one long query instead of one
        // cut short by an early terminator.
        c = static_cast<char>(1 + pick.below(255));
    }
    EXPECT_EQ(s.ask(noise), -1);

    test::expectContractHolds(s.fx());
    s.close(); // still switched on
}

TEST(HostAbuse, StateRecallGivesAFreshInstance)
{
    void* saved = nullptr;
    VstIntPtr size = -1;
    {
        // A fresh effect is used so that its seeds are known: the restored instance below can then
        // be compared with a newly made reference.
        auto old = test::makeFreshEffect();
        std::vector<float> in(100, 1.5f), outL(100), outR(100);
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {outL.data(), outR.data()};
        // Running 100 hot frames moves this instance away from its starting state. If any of that
        // were saved and restored, the comparison at the end would fail.
        old->processReplacing(inputs, outputs, 100);
        size = old->dispatch(effGetChunk, 0, 0, &saved);
        EXPECT_EQ(size, 0);
    }
    auto restored = test::makeFreshEffect();
    std::vector<char> garbage(1 << 20, '\x7f');
    // Five restores follow: the saved state, null with length 0, garbage with length 0, a full
    // mebibyte of garbage, and garbage claiming 2147483647 bytes. The last claims far more than
    // the buffer holds, so reading by the given length would run past its end.
    EXPECT_EQ(restored->dispatch(effSetChunk, 0, size, saved), 0);
    EXPECT_EQ(restored->dispatch(effSetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(restored->dispatch(effSetChunk, 1, 0, garbage.data()), 0);
    EXPECT_EQ(restored->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(garbage.size()), garbage.data()), 0);
    EXPECT_EQ(restored->dispatch(effSetChunk, 0, INT32_MAX, garbage.data()), 0);

    test::TestSignal signal(13);
    auto inL = signal.floats(2000), inR = signal.floats(2000);
    std::vector<float> outL(2000), outR(2000), refL(2000), refR(2000);
    float* inputs[] = {inL.data(), inR.data()};
    float* outputs[] = {outL.data(), outR.data()};
    restored->processReplacing(inputs, outputs, 2000);
    test::EngineReference fresh;
    // No rate was ever set on the restored instance, so the reference runs at a multiple of 1.
    // Equal bits over 2000 frames mean that none of the restores changed the engine.
    fresh.process(inL.data(), inR.data(), refL.data(), refR.data(), 2000, 1);
    for (std::size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(refL[i])) << i;
    }
    test::expectContractHolds(*restored);
}

} // namespace
} // namespace brinkwall
