/*
 * Compares the effect's record fields directly, then asks for the rest through dispatch, with two
 * helpers preparing the text buffers. Every check is an EXPECT, so one mismatch doesn't hide later
 * ones.
 */
#include "support/contract.h"

#include "interfaces/vst2_effect_opcodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brinkwall::test {

namespace {

std::string textOf(const host::Vst2Instance& effect, VstInt32 opcode, VstIntPtr expectedAnswer)
{
    // The non-zero fill exposes a missing terminator: if the call writes nothing, the result is
    // 199 q's, not an empty string.
    std::vector<char> buffer(200, 'q');
    EXPECT_EQ(effect.dispatch(opcode, 0, 0, buffer.data()), expectedAnswer) << "opcode " << opcode;
    // Bounds the string read below even when the call left no terminator.
    buffer.back() = '\0';
    return buffer.data();
}

VstIntPtr canDo(const host::Vst2Instance& effect, const char* text)
{
    // dispatch gets a writable copy; for "" the pointer still addresses a terminator.
    std::string query(text);
    return effect.dispatch(effCanDo, 0, 0, &query[0]);
}

} // namespace

void expectContractHolds(const host::Vst2Instance& effect)
{
    const AEffect& record = *effect.record();
    EXPECT_EQ(record.magic, 0x56737450);
    EXPECT_EQ(record.uniqueID, 0x62726B77);
    EXPECT_EQ(record.numInputs, 2);
    EXPECT_EQ(record.numOutputs, 2);
    EXPECT_EQ(record.numPrograms, 0);
    EXPECT_EQ(record.numParams, 0);
    EXPECT_EQ(record.flags, 0x1030);
    EXPECT_EQ(record.initialDelay, 0);
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(textOf(effect, effGetEffectName, 1), "Brinkwall");
    EXPECT_EQ(textOf(effect, effGetVendorString, 1), "saltmoor");
    EXPECT_EQ(textOf(effect, effGetProductString, 1), "saltmoor Brinkwall");
    EXPECT_EQ(effect.dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(effect.dispatch(effGetPlugCategory), 1);
    EXPECT_EQ(effect.dispatch(effGetVstVersion), 2400);
    // Starts null so that the later check proves the call stored a pointer, even though it returns
    // 0.
    void* chunk = nullptr;
    EXPECT_EQ(effect.dispatch(effGetChunk, 0, 0, &chunk), 0);
    EXPECT_NE(chunk, nullptr);
    EXPECT_EQ(canDo(effect, "plugAsChannelInsert"), 1);
    EXPECT_EQ(canDo(effect, "plugAsSend"), 1);
    EXPECT_EQ(canDo(effect, "x2in2out"), 1);
    EXPECT_EQ(canDo(effect, "receiveVstMidiEvent"), -1);
    EXPECT_EQ(canDo(effect, ""), -1);
}

} // namespace brinkwall::test
