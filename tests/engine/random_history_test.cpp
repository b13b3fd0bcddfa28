// Random histories of calls against the reference, bit for bit: block
// lengths at and around every length the path choice looks at, changing
// call to call; both sample types and rate multiples changing on one
// instance; records set to any state between calls; material whose clip
// density sits at the choice's edges, clips at tile and span edges, and
// every special value; buffers in place, aliased and unaligned; and the
// host's floating-point mode set to anything around the guarded call.
// BRINKWALL_HISTORY_SEEDS=N runs N seeds (a long hunt) instead of a few.
#include "engine/ieee_mode.h"
#include "engine/loop_path.h"
#include "engine/stereo_processor.h"
#include "support/bits.h"
#include "support/forced_loop_path.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall {
namespace {

class RandomHistory : public test::ForcedLoopPath {};
INSTANTIATE_TEST_SUITE_P(Paths, RandomHistory, test::everyLoopPath(), test::loopPathName);

double fromBits(std::uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
float floatFromBits(std::uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// One sample of a special kind; floats get their own NaNs (a double NaN
// narrowed is always quiet).
template <typename Sample> Sample special(test::TestSignal& s)
{
    const double t = clipThreshold;
    switch (s.below(20)) {
    case 0:
        return static_cast<Sample>(t);
    case 1:
        return static_cast<Sample>(-t);
    case 2:
        return static_cast<Sample>(std::nextafter(t, 2.0));
    case 3:
        return static_cast<Sample>(-std::nextafter(t, 2.0));
    case 4:
        return static_cast<Sample>(std::nextafter(t, 0.0));
    case 5:
        return static_cast<Sample>(0.0);
    case 6:
        return static_cast<Sample>(-0.0);
    case 7:
        return std::numeric_limits<Sample>::denorm_min() * static_cast<Sample>(s.below(3) == 0 ? -1 : 1);
    case 8:
        return std::numeric_limits<Sample>::max() * static_cast<Sample>(s.below(2) == 0 ? -1 : 1);
    case 9:
        return std::numeric_limits<Sample>::infinity() * static_cast<Sample>(s.below(2) == 0 ? -1 : 1);
    case 10:
        return std::numeric_limits<Sample>::min() * static_cast<Sample>(s.below(2) == 0 ? -0.5 : 0.75);
    case 11:
    case 12: {
        // NaNs of both signs, quiet and signalling, with payloads.
        if constexpr (sizeof(Sample) == sizeof(double)) {
            const std::uint64_t payload = 1u + s.below((std::uint64_t{1} << 51) - 1);
            const std::uint64_t quiet = s.below(2) == 0 ? (std::uint64_t{1} << 51) : 0;
            const std::uint64_t sign = s.below(2) == 0 ? (std::uint64_t{1} << 63) : 0;
            return fromBits(sign | 0x7ff0000000000000u | quiet | payload);
        } else {
            const auto payload = static_cast<std::uint32_t>(1u + s.below((1u << 22) - 1));
            const std::uint32_t quiet = s.below(2) == 0 ? (1u << 22) : 0;
            const std::uint32_t sign = s.below(2) == 0 ? 0x80000000u : 0;
            return floatFromBits(sign | 0x7f800000u | quiet | payload);
        }
    }
    case 13:
        return static_cast<Sample>(outputCeiling * (s.below(2) == 0 ? -1.0 : 1.0));
    case 14:
        return static_cast<Sample>((s.unit() * 2.0 - 1.0) * 1e-310);
    case 15:
        return static_cast<Sample>((s.unit() * 2.0 - 1.0) * 1e300);
    default:
        return static_cast<Sample>(s.next());
    }
}

// A block of material: stretches of one kind each, some with an exact
// count of clips in 128 frames (the density choice's edges), some with a
// clip at a chosen frame (tile, span and window edges).
template <typename Sample> void fill(test::TestSignal& s, Sample* left, Sample* right, std::int32_t n)
{
    std::int32_t i = 0;
    while (i < n) {
        const auto length = static_cast<std::int32_t>(1 + s.below(s.below(4) == 0 ? 2000 : 300));
        const std::int32_t end = i + length < n ? i + length : n;
        const auto kind = s.below(9);
        const double level = 0.2 + s.unit() * 2.5;
        const double frequency = s.unit() * 0.4;
        const std::int32_t clipsIn128 =
            static_cast<std::int32_t>(s.below(2) == 0 ? 6 + s.below(4) : 28 + s.below(4));
        const std::int32_t runLength = static_cast<std::int32_t>(1 + s.below(120));
        for (std::int32_t k = i; k < end; ++k) {
            for (Sample* x : {left + k, right + k}) {
                double v = 0.0;
                switch (kind) {
                case 0: // quiet program
                    v = (s.unit() * 2.0 - 1.0) * 0.85;
                    break;
                case 1: // noise at a level
                    v = (s.unit() * 2.0 - 1.0) * level;
                    break;
                case 2: // a sine at a level
                    v = level * std::sin(frequency * static_cast<double>(k));
                    break;
                case 3: // about clipsIn128 of 128 frames beyond, random sides
                    v = s.below(128) < static_cast<std::uint64_t>(clipsIn128) / 2
                            ? (clipThreshold + s.unit()) * (s.below(2) == 0 ? -1.0 : 1.0)
                            : (s.unit() * 2.0 - 1.0) * 0.9;
                    break;
                case 4: // same-side runs beyond, turning every runLength frames
                    v = (clipThreshold + s.unit() * 0.5) * ((k / runLength) % 2 == 0 ? 1.0 : -1.0);
                    break;
                case 5: // within +-8 and beyond (the lanes' bound), or past it
                    v = (s.unit() * 2.0 - 1.0) * (s.below(8) == 0 ? 9.0 : 7.9);
                    break;
                case 6: // hard clip against the extremes
                    v = s.below(2) == 0 ? 1e308 : -1e308;
                    break;
                default:
                    *x = special<Sample>(s);
                    continue;
                }
                *x = static_cast<Sample>(v);
            }
        }
        i = end;
    }
    // Single clips on quiet ground at the edges the choice looks at.
    if (s.below(3) == 0) {
        for (std::int32_t k = 0; k < n; ++k) {
            left[k] = static_cast<Sample>((s.unit() * 2.0 - 1.0) * 0.5);
            right[k] = static_cast<Sample>((s.unit() * 2.0 - 1.0) * 0.5);
        }
        static const std::int32_t edges[] = {0,   1,   15,  16,  31,  32,  33,   126,  127,  128,
                                             129, 255, 256, 511, 512, 513, 1023, 1024, 4095, 4096};
        for (int c = 0; c < 1 + static_cast<int>(s.below(6)); ++c) {
            const std::int32_t at = edges[s.below(std::size(edges))];
            if (at < n) {
                Sample* x = s.below(2) == 0 ? left : right;
                x[at] = static_cast<Sample>(s.below(2) == 0 ? 1.2 : -1.2);
            }
        }
    }
}

std::int32_t blockLength(test::TestSignal& s)
{
    static const std::int32_t lengths[] = {1,   2,   3,    4,    7,    8,    15,   16,   17,   31,  32,
                                           33,  63,  64,   65,   127,  128,  129,  255,  256,  257, 511,
                                           512, 513, 1023, 1024, 1025, 2047, 2048, 4095, 4096, 4097};
    return s.below(3) == 0 ? static_cast<std::int32_t>(1 + s.below(5000))
                           : lengths[s.below(std::size(lengths))];
}

// Any record state at all, as a history of other calls might leave it.
void scramble(test::TestSignal& s, ChannelClipper& c)
{
    static const double helds[] = {0.0,
                                   -0.0,
                                   0.94,
                                   -0.94,
                                   1.7,
                                   -1.7,
                                   7.99,
                                   8.0,
                                   -8.0,
                                   8.01,
                                   1e308,
                                   -1e308,
                                   std::numeric_limits<double>::infinity(),
                                   5e-324};
    const auto pick = s.below(4);
    c.heldSample = pick == 0   ? fromBits(0x7ff0000000000000u | (1 + s.below(1u << 30)))
                   : pick == 1 ? (s.unit() * 2.0 - 1.0) * 3.0
                               : helds[s.below(std::size(helds))] * (s.below(2) == 0 ? -1.0 : 1.0);
    const auto flags = s.below(6);
    c.clippedHigh = flags == 1 || flags == 3;
    c.clippedLow = flags == 2 || flags == 3;
}

struct Layout {
    std::size_t start[4]; // inL, inR, outL, outR, in samples into one arena
};

// Where the four buffers lie: apart, in place, inputs or outputs shared,
// crossed, partly overlapping, at odd offsets (not 16-byte aligned).
Layout layoutFor(test::TestSignal& s, std::size_t room)
{
    const auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(s.below(n)); };
    const std::size_t odd = below(4);
    const std::size_t a = odd, b = room + odd + below(3), c = 2 * room + below(5), d = 3 * room + below(3);
    switch (s.below(10)) {
    case 0:
        return {{a, b, a, b}}; // in place
    case 5:
        return {{a, b, a, d}}; // the left channel alone in place
    case 6:
        return {{a, a, a, d}}; // one input, the left output on it
    case 7:
        return {{a + below(3), b, a + below(3), b + 1}}; // outputs a sample or two off their inputs
    case 1:
        return {{a, a, c, d}}; // one input for both channels
    case 2:
        return {{a, b, b, a}}; // each output on the other's input
    case 3:
        return {{a, b, c, c}}; // both outputs in one buffer
    case 4:
        return {{a, a, a, a}}; // all four the same
    default:
        return {{a, b, c, d}};
    }
}

#if defined(BRINKWALL_FP_MXCSR)
// A host mode: flush-to-zero, denormals-are-zero, any rounding, some
// exceptions unmasked, stale flags.
std::uint32_t hostMode(test::TestSignal& s)
{
    if (s.below(2) == 0) {
        return ieeeDefaultMxcsr;
    }
    std::uint32_t mode = ieeeDefaultMxcsr;
    mode |= s.below(2) == 0 ? 0x8000u : 0u;                                    // flush to zero
    mode |= s.below(2) == 0 ? 0x0040u : 0u;                                    // denormals are zero
    mode = (mode & ~0x6000u) | (static_cast<std::uint32_t>(s.below(4)) << 13); // rounding
    mode &= ~(static_cast<std::uint32_t>(s.below(64)) << 7);                   // unmasked exceptions
    mode |= static_cast<std::uint32_t>(s.below(64));                           // flags
    return mode;
}
#endif

template <typename Sample>
void runCall(test::TestSignal& s, StereoState& fast, StereoState& reference, std::int32_t rateMultiple,
             std::uint64_t seed, int call)
{
    const std::int32_t n = blockLength(s);
    const std::size_t room = static_cast<std::size_t>(n) + 8;
    const Layout layout = layoutFor(s, room);
    std::vector<Sample> arena(4 * room + 8);
    // Fill the arena everywhere (what lies outside the buffers must stay),
    // then the inputs with material.
    for (Sample& v : arena) {
        v = static_cast<Sample>(s.unit());
    }
    std::vector<Sample> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    fill(s, left.data(), right.data(), n);
    std::copy(left.begin(), left.end(), arena.begin() + static_cast<std::ptrdiff_t>(layout.start[0]));
    if (layout.start[1] != layout.start[0]) {
        std::copy(right.begin(), right.end(), arena.begin() + static_cast<std::ptrdiff_t>(layout.start[1]));
    }
    std::vector<Sample> fastArena = arena, refArena = arena;
    Sample* f[4];
    Sample* r[4];
    for (int k = 0; k < 4; ++k) {
        f[k] = fastArena.data() + layout.start[k];
        r[k] = refArena.data() + layout.start[k];
    }
#if defined(BRINKWALL_FP_MXCSR)
    const std::uint32_t mode = hostMode(s);
    _mm_setcsr(mode);
    {
        const IeeeDefaultMode guard;
        processStereo(fast, f[0], f[1], f[2], f[3], n, rateMultiple);
    }
    const std::uint32_t after = _mm_getcsr();
    _mm_setcsr(ieeeDefaultMxcsr);
    ASSERT_EQ(after, mode) << "the host's mode comes back, seed " << seed << ", call " << call;
#else
    processStereo(fast, f[0], f[1], f[2], f[3], n, rateMultiple);
#endif
    processStereoReference(reference, r[0], r[1], r[2], r[3], n, rateMultiple);
    for (std::size_t i = 0; i < arena.size(); ++i) {
        ASSERT_EQ(test::bitsOf(fastArena[i]), test::bitsOf(refArena[i]))
            << "seed " << seed << ", call " << call << " (" << n << " frames of " << sizeof(Sample) * 8
            << "-bit samples, rate multiple " << rateMultiple << ", layout " << layout.start[0] << " "
            << layout.start[1] << " " << layout.start[2] << " " << layout.start[3] << "), arena sample " << i;
    }
    ASSERT_TRUE(fast == reference) << "state after seed " << seed << ", call " << call;
}

void runHistory(std::uint64_t seed, int calls)
{
    test::TestSignal s(seed);
    StereoState fast, reference;
    fast.leftJitter.state = reference.leftJitter.state =
        static_cast<std::uint32_t>(16386u + s.below(0xFFFFBFFDu));
    fast.rightJitter.state = reference.rightJitter.state =
        s.below(8) == 0 ? 0xFFFFFFFFu : 1u + static_cast<std::uint32_t>(s.below(0xFFFFFFFEu));
    std::int32_t rateMultiple = 1;
    for (int call = 0; call < calls; ++call) {
        const auto event = s.below(40);
        if (event == 0) {
            static const std::int32_t multiples[] = {1, 2, 3, 4, 5, 7, 8, 15, 16};
            rateMultiple = multiples[s.below(std::size(multiples))];
        } else if (event == 1) {
            // A reset between blocks: a fresh record, the seeds kept.
            fast.leftClipper = reference.leftClipper = ChannelClipper{};
            fast.rightClipper = reference.rightClipper = ChannelClipper{};
        } else if (event == 2) {
            scramble(s, fast.leftClipper);
            scramble(s, fast.rightClipper);
            reference.leftClipper = fast.leftClipper;
            reference.rightClipper = fast.rightClipper;
        }
        if (s.below(2) == 0) {
            runCall<float>(s, fast, reference, rateMultiple, seed, call);
        } else {
            runCall<double>(s, fast, reference, rateMultiple, seed, call);
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(RandomHistory, GivesTheReferenceBitsAndState)
{
    const char* seeds = std::getenv("BRINKWALL_HISTORY_SEEDS");
    const std::uint64_t count = seeds != nullptr ? std::strtoull(seeds, nullptr, 10) : 6;
    for (std::uint64_t seed = 1; seed <= count; ++seed) {
        runHistory(seed * 1000003u + static_cast<std::uint64_t>(GetParam()), 300);
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace brinkwall
