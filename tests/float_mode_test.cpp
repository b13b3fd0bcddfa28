// The library processes in IEEE default mode whatever mode the host's audio
// thread is in, and gives the host its register back exactly.
#include "engine/rate_multiple.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "support/bits.h"
#include "support/host_float_modes.h"
#include "support/plugin_fixture.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <vector>

namespace brinkwall {
namespace {

// Feeds one stream to the effect under the given mode and to the reference outside it, then
// compares the bits. An ASSERT failure leaves this function only, so the caller still tries the
// remaining modes and rates.
template <typename Sample> void expectModeIndependent(const test::HostFloatMode& mode, float sampleRate)
{
    const std::int32_t frames = 6000;
    const auto count = static_cast<std::size_t>(frames);
    test::TestSignal signal(static_cast<std::uint64_t>(sampleRate) + mode.mxcsr);
    std::vector<Sample> inL(count), inR(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Subnormals widen, clip and narrow differently under DAZ and FTZ;
        // quiet material between them keeps the paired path in play.
        inL[i] = static_cast<Sample>(signal.next());
        // A typical value near 1 becomes about 1e-300, still a normal double, but as a float it is
        // too small and becomes zero.
        inR[i] = static_cast<Sample>(signal.below(4) == 0 ? signal.next() : signal.next() * 1e-300);
    }
    std::vector<Sample> outL(count), outR(count), refL(count), refR(count);

    const auto effect = test::makeFreshEffect();
    ASSERT_TRUE(effect);
    effect->dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    test::EngineReference reference;
    // The reference takes the multiple directly, so it is derived from the same rate the effect
    // was given.
    const std::int32_t rateMultiple = rateMultipleFor(sampleRate);
    // Block sizes run 1, 4, 13, 40, 121, 364, 75 and so on, staying within 1 to 509. done advances
    // by the old block before the next size is computed.
    for (std::int32_t done = 0, block = 1; done < frames; done += block, block = block * 3 % 509 + 1) {
        const std::int32_t n = block < frames - done ? block : frames - done;
        Sample* inputs[2] = {inL.data() + done, inR.data() + done};
        Sample* outputs[2] = {outL.data() + done, outR.data() + done};
        const std::uint32_t after =
            test::callInMode(mode.mxcsr, [&] { effect->process(inputs, outputs, n); });
        ASSERT_EQ(after, mode.mxcsr) << mode.name << ": the host's register changed";
        // This runs outside callInMode, so the mode under test does not reach it. Its state
        // carries across blocks, so it must see the same blocks in the same order as the effect.
        reference.process(inputs[0], inputs[1], refL.data() + done, refR.data() + done, n, rateMultiple);
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(test::bitsOf(outL[i]), test::bitsOf(refL[i])) << mode.name << ", frame " << i;
        ASSERT_EQ(test::bitsOf(outR[i]), test::bitsOf(refR[i])) << mode.name << ", frame " << i;
    }
}

TEST(HostFloatMode, OutputIsTheDefaultModesAndTheHostsRegisterIsKept)
{
    for (const test::HostFloatMode& mode : test::hostFloatModes) {
        // These rates give multiples 1, 2, 3 and 16: one, powers of two, and a divisor that is
        // neither.
        for (float rate : {44100.0f, 96000.0f, 132300.0f, 705600.0f}) {
            expectModeIndependent<float>(mode, rate);
            expectModeIndependent<double>(mode, rate);
        }
    }
}

} // namespace
} // namespace brinkwall
