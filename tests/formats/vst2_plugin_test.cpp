/*
 * Checks the VST 2 effect through the record and dispatcher a host uses: declared fields, fixed
 * answers, text bounds, bad requests, and audio compared bit for bit with an EngineReference fed
 * the same input. Tests that compare with the reference take their instance from makeFreshEffect,
 * because instances made in turn on one thread get different seeds; the others use makeEffect.
 * HostRecorder is one shared object, so a test that counts host calls clears it just before the
 * step it watches. Guard-filled buffers reveal how far a request wrote.
 */
#include "engine/rate_multiple.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_host_opcodes.h"
#include "support/bits.h"
#include "support/test_signal.h"
#include "support/vst2_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

using test::HostRecorder;
using test::makeEffect;
using test::makeFreshEffect;

// The guard is unsigned and buffers are cast before comparing, because where plain char is signed
// the byte 0xA5 reads as -91 and would never equal 165.
constexpr unsigned char guard = 0xA5;

std::vector<char> guarded(std::size_t size)
{
    return std::vector<char>(size, static_cast<char>(guard));
}

// Checks `buffer` holds `text` and its terminator, and the guard from there
// on: hosts pass buffers of exactly the limit's size, or less for short names.
void expectBoundedText(const std::vector<char>& buffer, const std::string& text, std::size_t limit)
{
    // The buffer needs room for the longest text, its terminator and at least one guard byte. For
    // a limit of 24 that means 26 bytes or more, and callers pass 40. These two checks are fatal
    // because the lines after them index by the text's size.
    ASSERT_GT(buffer.size(), limit + 1);
    ASSERT_LE(text.size(), limit);
    // The string is built from a known length, so a missing terminator is reported by the next
    // check and can't lead to reading past the buffer.
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    EXPECT_EQ(buffer[text.size()], '\0') << "no terminator";
    // Guard bytes must begin right after the terminator, not at the limit. For "Default" that is
    // index 8, so a plugin that pads its field with zeros up to 24 would fail.
    for (std::size_t i = text.size() + 1; i < buffer.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), guard) << "written past the terminator at " << i;
    }
}

TEST(PluginRecord, HostSeesTheDeclaredLayoutAndFlags)
{
    const auto effect = makeEffect();
    ASSERT_TRUE(effect);
    // The reference points into the live effect, so it is valid only as long as effect is.
    const AEffect& record = *effect->record();
    EXPECT_EQ(record.magic, 0x56737450);
    EXPECT_EQ(record.uniqueID, 0x62726B77);
    EXPECT_EQ(record.numPrograms, 0);
    EXPECT_EQ(record.numParams, 0);
    EXPECT_EQ(record.numInputs, 2);
    EXPECT_EQ(record.numOutputs, 2);
    // The flags are compared as a whole, so an extra bit fails just as a missing one does.
    EXPECT_EQ(record.flags, 0x1030);
    EXPECT_EQ(record.initialDelay, 0);
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.resvd1, 0);
    EXPECT_EQ(record.resvd2, 0);
    EXPECT_EQ(record.user, nullptr);
    EXPECT_NE(record.object, nullptr);
    EXPECT_NE(record.dispatcher, nullptr);
    EXPECT_NE(record.process, nullptr);
    // The two float callbacks must be separate functions: process has to leave the outputs alone,
    // as a later test shows, while processReplacing fills them.
    EXPECT_NE(record.process, record.processReplacing);
    EXPECT_NE(record.processDoubleReplacing, nullptr);
}

TEST(PluginEntry, BothNamesMakeAnEffectAfterAskingOnlyTheVersion)
{
    for (const char* name : {"VSTPluginMain", "main"}) {
        // Clearing inside the loop matters, because calls recorded for the first name would
        // otherwise be counted against the second.
        HostRecorder::instance().clear();
        auto effect = makeEffect(name);
        ASSERT_TRUE(effect) << name;
        // The list is copied here, so the requests made afterwards don't change it. The recorded
        // effect is null because the question comes before the host has been given any record.
        const auto calls = HostRecorder::instance().calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].opcode, audioMasterVersion);
        EXPECT_EQ(calls[0].effect, nullptr);
        EXPECT_EQ(calls[0].index, 0);
        EXPECT_EQ(calls[0].value, 0);
        EXPECT_EQ(effect->effectName(), "Brinkwall");
    }
}

TEST(PluginEntry, HostWithoutAVersionGetsNoEffect)
{
    HostRecorder::instance().setVersionAnswer(0);
    // The entry is called directly because a refused load gives no effect to wrap.
    const auto entry = host::vst2Entry(test::vst2Library());
    AEffect* record = entry(HostRecorder::callback);
    // The answer is shared by all tests in the process, so it is put back before any check;
    // otherwise later tests would get no effect.
    HostRecorder::instance().setVersionAnswer(2400);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(entry(nullptr), nullptr);
}

TEST(PluginEntry, SwitchingOnAndOffAsksTheHostNothing)
{
    const auto effect = makeEffect();
    // Creating the effect already asked for the version, so the record is cleared after that and
    // only calls made by switching are left to find.
    HostRecorder::instance().clear();
    effect->start(48000.0f, 512);
    effect->stop();
    effect->dispatch(effMainsChanged, 0, 1);
    EXPECT_TRUE(HostRecorder::instance().calls().empty());
}

TEST(PluginDispatcher, PlainAnswers)
{
    const auto effect = makeEffect();
    struct Case {
        VstInt32 opcode;
        VstIntPtr expected;
    };
    const Case cases[] = {
        {effGetVstVersion, 2400},
        {effGetVendorVersion, 1000},
        {effGetPlugCategory, 1},
        {effIdentify, 0x4E764566},
        {effGetProgram, 0},
        {effGetTailSize, 0},
        {effSetBypass, 0},
        {effStartProcess, 0},
        {effStopProcess, 0},
        {effGetCurrentMidiProgram, -1},
        {effOpen, 0},
        {effCanBeAutomated, 0},
        {effGetNumMidiInputChannels, 0},
        {effShellGetNextPlugin, 0},
    };
    // The requests run in table order on one instance, so processing is started and stopped before
    // effOpen arrives, and the answers must not depend on that order.
    for (const Case& t : cases) {
        EXPECT_EQ(effect->dispatch(t.opcode), t.expected) << "opcode " << t.opcode;
    }
    // This request returns the value it was given, not a fixed answer.
    EXPECT_EQ(effect->dispatch(effSetTotalSampleToProcess, 0, 4410), 4410);
}

TEST(PluginDispatcher, NameRequestsWriteTheirTextAndTerminatorOnly)
{
    const auto effect = makeEffect();
    struct Case {
        VstInt32 opcode;
        const char* text;
        std::size_t limit;
    };
    for (const Case& t : {Case{effGetEffectName, "Brinkwall", 32}, Case{effGetVendorString, "saltmoor", 64},
                          Case{effGetProductString, "saltmoor Brinkwall", 64}}) {
        // 16 bytes beyond the limit leave room for the terminator and at least 15 guard bytes.
        // These requests answer 1 on success, unlike effGetProgramName, which writes its text and
        // answers 0.
        auto buffer = guarded(t.limit + 16);
        EXPECT_EQ(effect->dispatch(t.opcode, 0, 0, buffer.data()), 1);
        expectBoundedText(buffer, t.text, t.limit);
    }
}

TEST(PluginDispatcher, ProgramNameIsBoundedTo24Characters)
{
    const auto effect = makeEffect();
    auto buffer = guarded(40);
    EXPECT_EQ(effect->dispatch(effGetProgramName, 0, 0, buffer.data()), 0);
    expectBoundedText(buffer, "Default", 24);

    const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::string name23 = name24.substr(0, 23);
    // The name has 30 characters, so the effect must keep the first 24 and drop "YZ0123". The
    // exact 24-character case shows that the terminator takes a 25th byte instead of costing a
    // character.
    const std::string name30 = name24 + "YZ0123";
    struct Case {
        std::string set;
        std::string stored;
    };
    // The order counts: the empty name follows one of 24 characters, so reading back an empty
    // string proves that the old name was replaced and not left standing.
    for (const Case& t : {Case{name24, name24}, Case{name23, name23}, Case{name30, name24}, Case{"", ""},
                          Case{"Mix bus", "Mix bus"}}) {
        std::vector<char> source(t.set.begin(), t.set.end());
        source.push_back('\0');
        EXPECT_EQ(effect->dispatch(effSetProgramName, 0, 0, source.data()), 0);
        // New guards are laid for each case, so the bytes of a longer earlier name can't hide a
        // write beyond the terminator.
        buffer = guarded(40);
        effect->dispatch(effGetProgramName, 0, 0, buffer.data());
        expectBoundedText(buffer, t.stored, 24);
    }
}

TEST(PluginDispatcher, ParametersDoNothing)
{
    const auto effect = makeEffect();
    AEffect* record = effect->record();
    // With no parameters declared, even index 0 is out of range, and it must behave like -1 and
    // 1000.
    for (VstInt32 index : {0, -1, 1000}) {
        record->setParameter(record, index, 0.75f);
        // Reading back 0.0 after setting 0.75 shows that nothing was stored. The bit comparison
        // would also reject -0.0.
        EXPECT_BITS_EQ(record->getParameter(record, index), 0.0f);
        for (VstInt32 opcode : {effGetParamLabel, effGetParamDisplay, effGetParamName}) {
            auto buffer = guarded(64);
            // Nine characters and a terminator fill bytes 0 to 9, so byte 10 is the first guard.
            // The host's text must survive unchanged, which rules out writing even an empty
            // string.
            std::memcpy(buffer.data(), "host text", 10);
            EXPECT_EQ(effect->dispatch(opcode, index, 0, buffer.data()), 0);
            EXPECT_STREQ(buffer.data(), "host text");
            EXPECT_EQ(static_cast<unsigned char>(buffer[10]), guard);
        }
    }
}

TEST(PluginDispatcher, ChunkIsEmptyAndRestoringChangesNothing)
{
    const auto effect = makeFreshEffect();
    ASSERT_TRUE(effect);
    void* bank = nullptr;
    void* program = nullptr;
    EXPECT_EQ(effect->dispatch(effGetChunk, 0, 0, &bank), 0);
    EXPECT_EQ(effect->dispatch(effGetChunk, 1, 0, &program), 0);
    // Both pointers must be usable even though the reported size is zero.
    EXPECT_NE(bank, nullptr);
    EXPECT_NE(program, nullptr);
    // One owned block, not a fresh allocation per save.
    EXPECT_EQ(bank, program);

    // Audio across every state request continues exactly as if none came.
    test::TestSignal signal(21);
    auto left = signal.floats(4000), right = signal.floats(4000);
    std::vector<float> outL(4000), outR(4000), refL(4000), refR(4000);
    test::EngineReference reference;
    // The reference gets all 4000 frames in one call while the effect gets four blocks of 1000, so
    // a match also shows that block boundaries leave no trace.
    reference.process(left.data(), right.data(), refL.data(), refR.data(), 4000, 1);

    std::vector<char> garbage(1 << 16, 'x');
    for (int block = 0; block < 4; ++block) {
        const std::size_t at = static_cast<std::size_t>(block) * 1000;
        float* in[] = {left.data() + at, right.data() + at};
        float* out[] = {outL.data() + at, outR.data() + at};
        effect->processReplacing(in, out, 1000);
        // 65536 bytes of garbage are offered as bank and as program in turn. The next two calls
        // offer the same data with lengths of 0 and -5, and none of the three may alter the audio.
        EXPECT_EQ(
            effect->dispatch(effSetChunk, block % 2, static_cast<VstIntPtr>(garbage.size()), garbage.data()),
            0);
        EXPECT_EQ(effect->dispatch(effSetChunk, 0, 0, garbage.data()), 0);
        EXPECT_EQ(effect->dispatch(effSetChunk, 0, -5, garbage.data()), 0);
        effect->dispatch(effMainsChanged, 0, 0);
        // The reference runs throughout at a multiple of 1, so setting 48000 after the first block
        // must not change the multiple in use.
        effect->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatch(effSetBlockSize, 0, 64);
        // The garbage has no terminator, so the stored name has to be bounded by its character
        // count and not by searching for the end of the string.
        effect->dispatch(effSetProgramName, 0, 0, garbage.data());
        effect->dispatch(effMainsChanged, 0, 1);
    }
    for (std::size_t i = 0; i < 4000; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(refL[i])) << i;
        ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(refR[i])) << i;
    }
}

TEST(PluginCapabilities, OnlyTheThreeEntriesMatch)
{
    const auto effect = makeEffect();
    struct Case {
        const char* query;
        VstIntPtr expected;
    };
    const Case cases[] = {
        {"plugAsChannelInsert", 1},
        {"plugAsSend", 1},
        {"x2in2out", 1},
        {"", -1},
        {"plugAs", -1},
        {"plugAsSendX", -1},
        {"plugAsSend ", -1},
        {"PlugAsSend", -1},
        {"x2in2out ", -1},
        {"2in2out", -1},
        {"receiveVstMidiEvent", -1},
        {"receiveVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"bypass", -1},
        {"hasCockosExtensions", -1},
        {"plugAsChannelInser", -1},
        {"\xff", -1},
    };
    // The refused queries include prefixes, longer strings, trailing spaces and a different case,
    // so only a comparison of the whole string passes. "x2in2out" is accepted with its leading x
    // while "2in2out" isn't.
    for (const Case& t : cases) {
        std::vector<char> query(t.query, t.query + std::strlen(t.query) + 1);
        EXPECT_EQ(effect->dispatch(effCanDo, 0, 0, query.data()), t.expected) << '"' << t.query << '"';
    }
    // Whatever the bytes, the answer is never "don't know".
    test::TestSignal bytes(5);
    // The length varies from 1 to 80 bytes and the last byte becomes the terminator, so queries
    // have 0 to 79 characters. The fixed seed keeps all 2000 repeatable.
    for (int i = 0; i < 2000; ++i) {
        std::vector<char> query(1 + static_cast<std::size_t>(bytes.below(80)));
        for (char& c : query) {
            c = static_cast<char>(1 + bytes.below(255));
        }
        query.back() = '\0';
        EXPECT_EQ(effect->dispatch(effCanDo, 0, 0, query.data()), -1);
    }
}

// The effect receives 30000 frames as 60 blocks of 500, fewer than the 512 announced, while the
// reference takes them in one call. Both start from fresh seeds, so each bit must agree in both
// channels.
template <typename Sample> void expectLibraryMatchesEngine(float sampleRate)
{
    const auto effect = makeFreshEffect();
    ASSERT_TRUE(effect);
    effect->start(sampleRate, 512);
    const std::size_t frames = 30000;
    // The seed comes from the rate, so the float and double runs at one rate use the same stream,
    // and different rates get different material.
    test::TestSignal signal(static_cast<std::uint64_t>(sampleRate));
    std::vector<Sample> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<Sample>(signal.next());
        right[i] = static_cast<Sample>(signal.next());
    }
    std::vector<Sample> outL(frames), outR(frames), refL(frames), refR(frames);
    test::EngineReference reference;
    reference.process(left.data(), right.data(), refL.data(), refR.data(), static_cast<std::int32_t>(frames),
                      rateMultipleFor(sampleRate));
    for (std::size_t at = 0; at < frames; at += 500) {
        Sample* in[] = {left.data() + at, right.data() + at};
        Sample* out[] = {outL.data() + at, outR.data() + at};
        // The branch is chosen at compile time because the callbacks take different pointer types;
        // an ordinary if would have to compile both calls for either sample type.
        if constexpr (sizeof(Sample) == 4) {
            effect->processReplacing(in, out, 500);
        } else {
            effect->processDoubleReplacing(in, out, 500);
        }
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(refL[i])) << "rate " << sampleRate << " frame " << i;
        ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(refR[i])) << "rate " << sampleRate << " frame " << i;
    }
}

TEST(PluginAudio, BothCallbacksEmitTheEngineOutputAtEveryRate)
{
    // The final 0.0 is a rate that no real host runs at. The expected multiple comes from
    // rateMultipleFor, so the effect has to treat it the same way.
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f, 0.0f}) {
        expectLibraryMatchesEngine<float>(rate);
        expectLibraryMatchesEngine<double>(rate);
    }
}

TEST(PluginAudio, EveryBlockRunsAtTheRateTheHostLastSet)
{
    // The multiple is kept between blocks; each change of rate, to any
    // value a host can send, must be seen by the very next block.
    const auto effect = makeFreshEffect();
    ASSERT_TRUE(effect);
    // The list goes up and down, repeats 96000, and includes NaN, a negative and a huge value.
    // 88199.99 is a float distinct from 88200, since neighbours there are 1/128 apart, so rounding
    // to whole rates before comparing would be noticed.
    const float rates[] = {44100.0f, 96000.0f,  96000.0f,  48000.0f,  192000.0f, std::nanf(""),
                           88200.0f, 88199.99f, -96000.0f, 705600.0f, 1.0e30f,   176400.0f};
    const std::size_t block = 500, frames = block * std::size(rates);
    test::TestSignal signal(41);
    auto left = signal.doubles(frames), right = signal.doubles(frames);
    std::vector<double> outL(frames), outR(frames), refL(frames), refR(frames);
    test::EngineReference reference;
    for (std::size_t b = 0; b < std::size(rates); ++b) {
        const std::size_t at = b * block;
        // The rate changes without switching off first, and the next call must already use it. One
        // rate for each of 12 blocks gives 6000 frames.
        effect->dispatch(effSetSampleRate, 0, 0, nullptr, rates[b]);
        double* in[] = {left.data() + at, right.data() + at};
        double* out[] = {outL.data() + at, outR.data() + at};
        effect->processDoubleReplacing(in, out, static_cast<VstInt32>(block));
        // A single reference runs through all the blocks, so its state carries over each change
        // just as the effect's does. A multiple taken up one block late would fail in that block:
        // frame 2750 belongs to block 5, the NaN rate.
        reference.process(left.data() + at, right.data() + at, refL.data() + at, refR.data() + at,
                          static_cast<std::int32_t>(block), rateMultipleFor(rates[b]));
    }
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(refL[i])) << "block " << i / block << " frame " << i;
        ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(refR[i])) << "block " << i / block << " frame " << i;
    }
}

TEST(PluginAudio, BeforeAnyRateTheEffectRunsAt44100)
{
    const auto effect = makeFreshEffect();
    ASSERT_TRUE(effect);
    // A constant 3.0 is far above the limit, so the limiting is at work within these 64 frames.
    // Equality with a multiple of 1 shows which setting holds before any request.
    std::vector<double> in(64, 3.0), outL(64), outR(64), refL(64), refR(64);
    double* inputs[] = {in.data(), in.data()};
    double* outputs[] = {outL.data(), outR.data()};
    effect->processDoubleReplacing(inputs, outputs, 64);
    test::EngineReference reference;
    reference.process(in.data(), in.data(), refL.data(), refR.data(), 64, 1);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_BITS_EQ(outL[i], refL[i]);
    }
}

TEST(PluginAudio, InstancesShareNothing)
{
    // Two instances from fresh threads start from the same seeds; their
    // interleaved blocks must equal each one processed alone.
    const auto a = makeFreshEffect();
    const auto b = makeFreshEffect();
    ASSERT_TRUE(a && b);
    test::TestSignal signal(31);
    const std::size_t frames = 8000;
    auto aL = signal.doubles(frames), aR = signal.doubles(frames);
    auto bL = signal.doubles(frames), bR = signal.doubles(frames);
    std::vector<double> outAL(frames), outAR(frames), outBL(frames), outBR(frames);
    // The blocks alternate in 80 turns of 100 frames. The output of b is the one compared, and a
    // runs in between with different input so that any shared state would disturb it.
    for (std::size_t at = 0; at < frames; at += 100) {
        double* inA[] = {aL.data() + at, aR.data() + at};
        double* outA[] = {outAL.data() + at, outAR.data() + at};
        double* inB[] = {bL.data() + at, bR.data() + at};
        double* outB[] = {outBL.data() + at, outBR.data() + at};
        a->processDoubleReplacing(inA, outA, 100);
        b->processDoubleReplacing(inB, outB, 100);
    }
    std::vector<double> refL(frames), refR(frames);
    test::EngineReference alone;
    alone.process(bL.data(), bR.data(), refL.data(), refR.data(), static_cast<std::int32_t>(frames), 1);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(test::bitsOf(outBL[i]), test::bitsOf(refL[i])) << i;
        ASSERT_EQ(test::bitsOf(outBR[i]), test::bitsOf(refR[i])) << i;
    }
}

TEST(PluginAudio, InstancesMadeInTurnOnOneThreadGetDifferentSeeds)
{
    const auto first = makeEffect();
    const auto second = makeEffect();
    std::vector<double> in(2, 5.0), out1L(2), out1R(2), out2L(2), out2R(2);
    double* inputs[] = {in.data(), in.data()};
    double* outputs1[] = {out1L.data(), out1R.data()};
    double* outputs2[] = {out2L.data(), out2R.data()};
    first->processDoubleReplacing(inputs, outputs1, 2);
    second->processDoubleReplacing(inputs, outputs2, 2);
    // Frame 1 emits the clipped first sample, whose ceiling depends on the seed.
    EXPECT_NE(test::bitsOf(out1L[1]), test::bitsOf(out2L[1]));
}

TEST(PluginHostAbuse, NullPointersGetTheNeutralAnswer)
{
    const auto effect = makeEffect();
    struct Case {
        VstInt32 opcode;
        VstIntPtr expected;
    };
    const Case cases[] = {{effSetProgramName, 0},
                          {effGetProgramName, 0},
                          {effGetParamLabel, 0},
                          {effGetParamDisplay, 0},
                          {effGetParamName, 0},
                          {effGetChunk, 0},
                          {effSetChunk, 0},
                          {effGetEffectName, 0},
                          {effGetVendorString, 0},
                          {effGetProductString, 0},
                          {effCanDo, -1},
                          {effEditGetRect, 0},
                          {effGetSpeakerArrangement, 0},
                          {effGetProgramNameIndexed, 0},
                          {effGetInputProperties, 0},
                          {effGetOutputProperties, 0}};
    for (const Case& t : cases) {
        // The value is 100, so effSetChunk is told of 100 bytes at a null address and must not
        // read them. effCanDo is the one request here whose neutral answer is -1.
        EXPECT_EQ(effect->dispatch(t.opcode, 0, 100, nullptr), t.expected) << "opcode " << t.opcode;
    }
    auto buffer = guarded(40);
    // Asking for the name afterwards shows that the null effSetProgramName left the stored name
    // alone.
    effect->dispatch(effGetProgramName, 0, 0, buffer.data());
    expectBoundedText(buffer, "Default", 24);
}

TEST(PluginHostAbuse, UnknownOpcodesAnswerZeroAndTouchNothing)
{
    const auto effect = makeEffect();
    auto buffer = guarded(256);
    // The opcodes lie below, above and at both ends of the 32-bit range, each with three values
    // and a valid buffer. An effect that indexed a table by opcode without a range check would be
    // caught here.
    for (VstInt32 opcode : {-1, -1000, 80, 81, 100, 200, 0x7fffffff, static_cast<VstInt32>(0x80000000)}) {
        for (VstIntPtr value : {VstIntPtr{0}, VstIntPtr{-1}, VstIntPtr{0x7fffffff}}) {
            EXPECT_EQ(effect->dispatch(opcode, -7, value, buffer.data(), -1.0f), 0) << opcode;
        }
    }
    for (char c : buffer) {
        ASSERT_EQ(static_cast<unsigned char>(c), guard);
    }
    EXPECT_EQ(effect->effectName(), "Brinkwall");
}

TEST(PluginHostAbuse, BlockCallsWithMissingBuffersWriteNothing)
{
    const auto effect = makeFreshEffect();
    ASSERT_TRUE(effect);
    // Outputs start at 7.0, which the limited effect would not produce, so any write is visible,
    // including silence.
    std::vector<float> in(16, 2.0f), outL(16, 7.0f), outR(16, 7.0f);
    float* good[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    float* missingRight[] = {in.data(), nullptr};
    // When one channel is missing, the other must not be written either: outR is valid here and
    // still has to keep its 7.0.
    float* missingLeftOut[] = {nullptr, outR.data()};
    AEffect* record = effect->record();
    record->processReplacing(record, nullptr, outputs, 16);
    record->processReplacing(record, good, nullptr, 16);
    record->processReplacing(record, missingRight, outputs, 16);
    record->processReplacing(record, good, missingLeftOut, 16);
    record->processReplacing(record, good, outputs, 0);
    record->processReplacing(record, good, outputs, -16);
    // All pointers are valid in this call. It belongs with the others because process must leave
    // the outputs as they are.
    record->process(record, good, outputs, 16);
    double* noDoubles[] = {nullptr, nullptr};
    record->processDoubleReplacing(record, noDoubles, noDoubles, 16);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(7.0f));
        ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(7.0f));
    }
    // And the state is untouched: the first real block starts like a fresh one.
    effect->processReplacing(good, outputs, 16);
    EXPECT_BITS_EQ(outL[0], 0.0f);
    std::vector<float> refL(16), refR(16);
    // None of the eight calls above may have advanced the engine. If one had, the output would no
    // longer begin with silence or match a reference that starts from nothing.
    test::EngineReference reference;
    reference.process(in.data(), in.data(), refL.data(), refR.data(), 16, 1);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_BITS_EQ(outL[i], refL[i]);
    }
}

TEST(PluginLifetime, CloseAnswersOne)
{
    auto effect = makeEffect();
    // start is called without a matching stop, so close has to end a running effect and still
    // report 1.
    effect->start(44100.0f, 256);
    // Closing while switched on, as several hosts do.
    EXPECT_EQ(effect->close(), 1);
}

} // namespace
} // namespace brinkwall
