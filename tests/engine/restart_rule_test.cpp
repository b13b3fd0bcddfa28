// The rules that let the lane kernel start a stretch of frames without the
// frames before it: at such a frame, a stand-in record made from the input
// alone gives the same output and the same record after as the true one.
// Each rule is checked against the readable step over long random histories;
// flawed rules, which a careless kernel might use, must be caught the same way.
#include "engine/channel_clipper.h"
#include "engine/jitter_source.h"
#include "support/bits.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brinkwall {
namespace {

bool sameRecord(const ChannelClipper& a, const ChannelClipper& b)
{
    return test::bitsOf(a.heldSample) == test::bitsOf(b.heldSample) && a.clippedHigh == b.clippedHigh &&
           a.clippedLow == b.clippedLow;
}

struct Rule {
    const char* name;
    // Whether frame `at` may start a stretch, given the input before it.
    bool (*applies)(double before, double at);
    // The record the stretch starts from, in place of the true one.
    ChannelClipper (*standIn)(double before);
    // Inputs and the first held value within +-bound (infinite: anything,
    // NaN and infinities included).
    double bound;
};

// After a frame within the threshold (or NaN) the record is that input and
// no flag, whatever came before.
bool afterQuiet(double before, double)
{
    return !(std::fabs(before) > clipThreshold);
}
ChannelClipper heldInput(double before)
{
    ChannelClipper c;
    c.heldSample = before;
    return c;
}

// A clip low straight after a clip high: the high clip leaves a positive
// held value (inputs and held values within +-8 keep its product with the
// jitter below the clip level), so the low clip's comparison is decided.
bool lowAfterHigh(double before, double at)
{
    return before > clipThreshold && at < -clipThreshold;
}
ChannelClipper positiveHigh(double)
{
    ChannelClipper c;
    c.heldSample = 1.0;
    c.clippedHigh = true;
    return c;
}

// Flawed: the mirror, a clip high straight after a clip low (which clips
// before it rewrites, so the true held value decides).
bool highAfterLow(double before, double at)
{
    return before < -clipThreshold && at > clipThreshold;
}
ChannelClipper negativeLow(double)
{
    ChannelClipper c;
    c.heldSample = -1.0;
    c.clippedLow = true;
    return c;
}

// Flawed: "quiet" taken as within full scale.
bool afterFullScale(double before, double)
{
    return !(std::fabs(before) > 1.0);
}

constexpr double anything = std::numeric_limits<double>::infinity();

// An input for a history: within +-bound, often beyond the threshold (both
// sides, runs and turns), sometimes quiet, at the bound itself, or (when
// the bound allows) far beyond full scale, NaN or infinite.
double input(test::TestSignal& signal, double bound)
{
    if (bound == anything) {
        return signal.below(3) == 0 ? signal.next() : (signal.unit() * 2.0 - 1.0) * 3.0;
    }
    switch (signal.below(8)) {
    case 0:
        return signal.below(2) == 0 ? bound : -bound;
    case 1:
        return (signal.unit() * 2.0 - 1.0) * bound;
    case 2:
        return (signal.unit() * 2.0 - 1.0) * clipThreshold;
    default: {
        const double size = clipThreshold + signal.unit() * 1.5;
        return signal.below(2) == 0 ? size : -size;
    }
    }
}

struct Search {
    std::size_t checked = 0;        // histories that met the rule's condition
    std::size_t counterexample = 0; // the first whose stand-in was wrong (1-based), 0 if none
};

// Histories in which the rule's stand-in is checked against the true record,
// in the output and the record after.
Search searchCounterexample(const Rule& rule, std::uint64_t seed, std::size_t trials)
{
    Search search;
    test::TestSignal signal(seed);
    for (std::size_t trial = 1; trial <= trials; ++trial) {
        ChannelClipper truth;
        truth.heldSample = input(signal, rule.bound);
        if (rule.bound == anything) {
            truth.clippedHigh = signal.below(2) == 0;
            truth.clippedLow = signal.below(2) == 0;
        } else {
            // Both flags at once take a held value far beyond full scale.
            const auto flags = signal.below(3);
            truth.clippedHigh = flags == 1;
            truth.clippedLow = flags == 2;
        }
        const std::int32_t rateMultiple = 1 + static_cast<std::int32_t>(signal.below(16));
        JitterSource jitter;
        jitter.state = 1u + static_cast<std::uint32_t>(signal.bits() % 0xFFFFFFFEu);
        const auto history = signal.below(6);
        double before = input(signal, rule.bound);
        for (std::uint64_t k = 0; k < history; ++k) {
            truth.processSample(before, rateMultiple, jitter.state);
            jitter.advance();
            before = input(signal, rule.bound);
        }
        truth.processSample(before, rateMultiple, jitter.state);
        jitter.advance();
        // Half the time the frame is made to meet the rule's condition.
        double at = input(signal, rule.bound);
        for (int tries = 0; tries < 8 && signal.below(2) == 0 && !rule.applies(before, at); ++tries) {
            at = input(signal, rule.bound);
        }
        if (!rule.applies(before, at)) {
            continue;
        }
        ++search.checked;
        ChannelClipper standIn = rule.standIn(before);
        const double expected = truth.processSample(at, rateMultiple, jitter.state);
        const double got = standIn.processSample(at, rateMultiple, jitter.state);
        if (test::bitsOf(expected) != test::bitsOf(got) || !sameRecord(truth, standIn)) {
            search.counterexample = trial;
            return search;
        }
    }
    return search;
}

TEST(RestartRule, TheLaneKernelsRulesHoldOverEveryHistory)
{
    const Rule sound[] = {
        {"after a frame within the threshold, any record", afterQuiet, heldInput, anything},
        {"after a frame within the threshold, within +-8", afterQuiet, heldInput, 8.0},
        {"a clip low straight after a clip high, within +-8", lowAfterHigh, positiveHigh, 8.0},
    };
    for (const Rule& rule : sound) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            const Search search = searchCounterexample(rule, seed, 200000);
            EXPECT_EQ(search.counterexample, 0u) << rule.name << ", seed " << seed;
            EXPECT_GT(search.checked, 20000u) << rule.name << ": the condition is met often";
        }
    }
}

TEST(RestartRule, FlawedRulesAreCaught)
{
    const Rule flawed[] = {
        {"a clip high straight after a clip low", highAfterLow, negativeLow, 8.0},
        {"a clip low straight after a clip high, any record", lowAfterHigh, positiveHigh, anything},
        {"a clip low straight after a clip high, within +-30", lowAfterHigh, positiveHigh, 30.0},
        {"after a frame within full scale", afterFullScale, heldInput, 8.0},
    };
    for (const Rule& rule : flawed) {
        EXPECT_NE(searchCounterexample(rule, 1, 200000).counterexample, 0u) << rule.name;
    }
}

} // namespace
} // namespace brinkwall
