#pragma once

// What the fuzzers compare the plug-ins with: the engine's readable
// reference on the same input, seeds and blocks, a frame at a time in the
// host's own buffer layout (so a frame reads what the frame before wrote,
// as the documented rule for overlapping buffers says), the clip meters fed
// the same frames one by one, and the buffers a host hands over, each on
// the heap at exactly its size so that AddressSanitizer sees a one-byte
// overrun.

#include "engine/rate_multiple.h"
#include "engine/stereo_reference.h"
#include "fuzz_reader.h"
#include "meters/clip_meter.h"

#include <dlfcn.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::fuzz {

// A broken promise: said, then the fuzzer stops with the input that broke it.
inline void expect(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz oracle: %s\n", what);
        std::abort();
    }
}

template <typename T> bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each module draws its seeds from a generator of its own per thread, which
// starts at 1: this one follows a module's, draw for draw, as long as every
// instance the module makes on the fuzzer's thread is made through it.
class SeedMirror {
  public:
    void seed(JitterSource& left, JitterSource& right)
    {
        const auto draw = [this] {
            state = state * 214013u + 2531011u;
            return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
        };
        left.seedFrom(draw);
        right.seedFrom(draw);
    }

  private:
    std::uint32_t state = 1;
};

// One instance as the documented behaviour has it.
struct Model {
    StereoState stereo;
    std::uint32_t leftSeed = 1, rightSeed = 1;
    std::int32_t rateMultiple = 1;
    ClipMeter meter;
    bool metering = true;
    float told[meterCount];

    explicit Model(SeedMirror& seeds)
    {
        seeds.seed(stereo.leftJitter, stereo.rightJitter);
        leftSeed = stereo.leftJitter.state;
        rightSeed = stereo.rightJitter.state;
        forgetWhatWasTold();
    }

    void setHostRate(double rate)
    {
        rateMultiple = rateMultipleFor(narrowedHostRate(rate));
        meter.setRate(rate);
    }
    void forgetThePast()
    {
        stereo = StereoState{};
        stereo.leftJitter.state = leftSeed;
        stereo.rightJitter.state = rightSeed;
        meter.reset();
        forgetWhatWasTold();
    }
    void setMetering(bool on)
    {
        if (on && !metering) {
            meter.reset();
        }
        metering = on;
    }
    void forgetWhatWasTold()
    {
        for (float& value : told) {
            value = std::numeric_limits<float>::quiet_NaN();
        }
    }
    bool toBeTold(int k) const { return !(meter.reading(k) == told[k]); }

    template <typename Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, std::uint32_t frames)
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const Sample x[2] = {inL[i], inR[i]};
            processStereoReference(stereo, &x[0], &x[1], outL + i, outR + i, 1, rateMultiple);
            if (metering) {
                meter.measure(&x[0], &x[1], outL + i, outR + i, 1);
            }
        }
    }
};

// Sample bits from the input: raw, or small values that clip now and then.
template <typename Sample> Sample sampleFrom(Reader& in, bool raw)
{
    if (raw) {
        return static_cast<Sample>(sizeof(Sample) == 4 ? in.float32() : in.float64());
    }
    return static_cast<Sample>(static_cast<std::int8_t>(in.byte()) / 50.0);
}

// The four channel buffers of one block, in one of the layouts a host may
// hand over: separate, in place, crossed, all one, two inputs on one buffer,
// or each output d frames after (or before) an input in one buffer. Every
// buffer is a heap block of exactly the samples it holds. A copy keeps the
// same bytes and layout, for the model.
template <typename Sample> class Layout {
  public:
    enum Kind : int { separate, inPlace, crossed, allOne, sharedInput, overlapping, kinds };

    Layout(Reader& in, std::uint32_t frames, int kind) : frames(frames), kind(kind)
    {
        static constexpr std::int32_t distances[] = {1, -1, 64, -64, 200, -200};
        switch (kind) {
        case inPlace:
            place(2, {{0, 0}, {1, 0}, {0, 0}, {1, 0}});
            break;
        case crossed:
            place(2, {{0, 0}, {1, 0}, {1, 0}, {0, 0}});
            break;
        case allOne:
            place(1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
            break;
        case sharedInput:
            place(3, {{0, 0}, {0, 0}, {1, 0}, {2, 0}});
            break;
        case overlapping: {
            const std::uint8_t pick = in.byte();
            d = pick < 192 ? distances[pick % 6] : static_cast<std::int32_t>(in.bits(2) % 8192) - 4096;
            if (d == 0) {
                d = 1;
            }
            const std::size_t a = d > 0 ? 0 : static_cast<std::size_t>(-d);
            const std::size_t b = d > 0 ? static_cast<std::size_t>(d) : 0;
            // Each output over its own channel's input, or over the other's.
            const std::size_t own = pick & 0x20 ? 1 : 0;
            place(2, {{0, a}, {1, a}, {own, b}, {1 - own, b}}, static_cast<std::size_t>(d > 0 ? d : -d));
            break;
        }
        default:
            place(4, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
            break;
        }
        const bool raw = in.byte() & 1;
        for (std::size_t k = 0; k < arenas.size(); ++k) {
            for (std::size_t i = 0; i < sizes[k]; ++i) {
                arenas[k][i] = in.more() ? sampleFrom<Sample>(in, raw) : static_cast<Sample>(0.25);
            }
        }
    }

    Layout(const Layout& other)
        : frames(other.frames), kind(other.kind), d(other.d), sizes(other.sizes), at(other.at)
    {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            arenas.emplace_back(new Sample[sizes[k]]);
            std::memcpy(arenas[k].get(), other.arenas[k].get(), sizes[k] * sizeof(Sample));
        }
        point();
    }
    Layout& operator=(const Layout&) = delete;

    // Bit for bit, a signalling NaN included.
    bool operator==(const Layout& other) const
    {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            if (std::memcmp(arenas[k].get(), other.arenas[k].get(), sizes[k] * sizeof(Sample)) != 0) {
                return false;
            }
        }
        return true;
    }
    static bool sameSample(Sample a, Sample b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    // Says where two copies first differ, for the report of a broken promise.
    void printDifference(const Layout& other) const
    {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            for (std::size_t i = 0; i < sizes[k]; ++i) {
                if (!sameSample(arenas[k][i], other.arenas[k][i])) {
                    std::uint64_t bits = 0, modelBits = 0;
                    std::memcpy(&bits, &arenas[k][i], sizeof(Sample));
                    std::memcpy(&modelBits, &other.arenas[k][i], sizeof(Sample));
                    std::fprintf(stderr,
                                 "fuzz: %zu-byte samples, %u frames, layout %d (d %d): buffer %zu of %zu, "
                                 "sample %zu: %.17g (%llx), model %.17g (%llx)\n",
                                 sizeof(Sample), frames, kind, d, k, sizes.size(), i,
                                 static_cast<double>(arenas[k][i]), static_cast<unsigned long long>(bits),
                                 static_cast<double>(other.arenas[k][i]),
                                 static_cast<unsigned long long>(modelBits));
                    return;
                }
            }
        }
    }

    std::uint32_t frames;
    int kind = separate;
    std::int32_t d = 0;
    Sample* inputs[2];
    Sample* outputs[2];

  private:
    struct Place {
        std::size_t arena, offset;
    };
    void place(std::size_t count, std::vector<Place> where, std::size_t extra = 0)
    {
        at = std::move(where);
        for (std::size_t k = 0; k < count; ++k) {
            sizes.push_back(frames + extra);
            arenas.emplace_back(new Sample[frames + extra]);
        }
        point();
    }
    void point()
    {
        Sample** ends[4] = {&inputs[0], &inputs[1], &outputs[0], &outputs[1]};
        for (std::size_t c = 0; c < 4; ++c) {
            *ends[c] = arenas[at[c].arena].get() + at[c].offset;
        }
    }

    std::vector<std::unique_ptr<Sample[]>> arenas;
    std::vector<std::size_t> sizes;
    std::vector<Place> at;
};

template <typename Sample>
void expectSame(const Layout<Sample>& host, const Layout<Sample>& model, const char* what)
{
    if (!(host == model)) {
        host.printDifference(model);
        expect(false, what);
    }
}

// The host's floating-point mode for one call: rounding, flush-to-zero,
// denormals-are-zero and the sticky flags from the input, exceptions masked.
// The plug-in must hand it back exactly; the model runs in the default.
class HostMode {
  public:
    explicit HostMode(Reader& in)
        : mode(0x1F80u | (static_cast<std::uint32_t>(in.bits(2)) & (0x6000u | 0x8000u | 0x0040u | 0x003Fu)))
    {
    }
    template <typename Call> auto around(Call&& call)
    {
        _mm_setcsr(mode);
        auto result = call();
        const std::uint32_t after = _mm_getcsr();
        _mm_setcsr(0x1F80u);
        expect(after == mode, "the host's floating-point mode came back changed");
        return result;
    }

  private:
    std::uint32_t mode;
};

// The test hook of a module of the fuzz build, which forces its frame loop.
using ForceLoop = void (*)(int);
inline ForceLoop loopHookOf(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* hook = handle ? reinterpret_cast<ForceLoop>(dlsym(handle, "brinkwall_force_loop_path")) : nullptr;
    if (!hook) {
        std::fprintf(stderr, "fuzz: %s has no loop hook (not a fuzz build?)\n", path.c_str());
        std::abort();
    }
    return hook;
}

// A text the host reads, exactly as large as the room it offers.
template <typename Char> std::unique_ptr<Char[]> room(std::size_t units, Char fill)
{
    std::unique_ptr<Char[]> text(new Char[units]);
    for (std::size_t i = 0; i < units; ++i) {
        text[i] = fill;
    }
    return text;
}

// A meter's text as documented: the value in range (not-a-number reads as
// at rest), two decimals with a point, a space, the unit.
inline std::string meterTextFor(int meter, double value)
{
    const product::MeterIdentity& m = product::meters[meter];
    const double v = value != value      ? m.rest
                     : value < m.minimum ? m.minimum
                     : value > m.maximum ? m.maximum
                                         : value;
    const auto hundredths = static_cast<std::int64_t>(std::floor(std::fabs(v) * 100.0 + 0.5));
    std::string text = v < 0.0 && hundredths > 0 ? "-" : "";
    text += std::to_string(hundredths / 100) + "." + static_cast<char>('0' + hundredths % 100 / 10) +
            static_cast<char>('0' + hundredths % 10) + " " + m.unit;
    return text;
}

// The documented mappings between a meter's plain and normalised values:
// normalised within 0..1 whatever the value (not a number as the reading of
// silence, never a negative zero), plain on the meter's grid.
inline double normalisedFor(int meter, double plain)
{
    const product::MeterIdentity& m = product::meters[meter];
    const double v = plain != plain      ? m.rest
                     : plain < m.minimum ? m.minimum
                     : plain > m.maximum ? m.maximum
                                         : plain;
    const double normalised = (v - m.minimum) / (m.maximum - m.minimum);
    return normalised > 0.0 ? normalised : 0.0;
}
inline double plainFor(int meter, double normalised)
{
    const product::MeterIdentity& m = product::meters[meter];
    if (normalised != normalised) {
        return m.rest;
    }
    const double unit = normalised < 0.0 ? 0.0 : normalised > 1.0 ? 1.0 : normalised;
    const double grid = std::floor((m.minimum + unit * (m.maximum - m.minimum)) * 1024.0 + 0.5) / 1024.0;
    return grid < m.minimum ? m.minimum : grid > m.maximum ? m.maximum : grid;
}

} // namespace brinkwall::fuzz
