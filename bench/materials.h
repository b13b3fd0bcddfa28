#pragma once

// The benchmarks' materials: deterministic, the same on every run and target.

#include "engine/channel_clipper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brinkwall::bench {

enum class Kind { quiet, hot, denormal, clipped2, noise, sine, quietSine, beyondRandom, beyondRuns };

// kind, plus the sine's frequency in Hz, the noise's peak, or the share of
// samples beyond the threshold in percent.
struct Material {
    const char* name;
    Kind kind;
    double parameter = 0.0;
};

// A deterministic generator of its own, so the material is the same on every run.
struct Noise {
    std::uint64_t state;
    double unit()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

double partials(double t)
{
    return 0.5 * std::sin(t * 0.031) + 0.25 * std::sin(t * 0.173) + 0.1 * std::sin(t * 0.71);
}

// Quiet: a few partials below the threshold. Hot: the same driven 3x so most
// frames clip on long runs. Clipped2: the quiet partials scaled so that 2 %
// of samples pass the threshold. Denormal: subnormal in the sample type.
// Noise: white noise peaking at the parameter. Sine: a 2.0 sine at 44.1 kHz
// (quietSine: a 0.5 one). Beyond:
// that share of samples beyond the threshold (up to 2.0), the rest quiet
// noise at 0.5, with random signs or in same-sign runs of 100 frames.
std::vector<double> generate(const Material& m, std::size_t frames, std::uint64_t seed, bool forFloat)
{
    std::vector<double> out(frames);
    Noise noise{seed};
    const double phase = static_cast<double>(seed) * 17.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) + phase;
        switch (m.kind) {
        case Kind::quiet:
        case Kind::clipped2:
            out[i] = partials(t);
            break;
        case Kind::hot: {
            const double v = partials(t);
            out[i] = v * 3.0 + (v > 0 ? 0.5 : -0.5);
            break;
        }
        case Kind::denormal:
            out[i] = partials(t) * (forFloat ? 1.0e-39 : 1.0e-310);
            break;
        case Kind::noise:
            out[i] = (noise.unit() * 2.0 - 1.0) * m.parameter;
            break;
        case Kind::sine:
            out[i] = 2.0 * std::sin(t * (6.283185307179586 * m.parameter / 44100.0));
            break;
        case Kind::quietSine:
            out[i] = 0.5 * std::sin(t * (6.283185307179586 * m.parameter / 44100.0));
            break;
        case Kind::beyondRandom:
        case Kind::beyondRuns: {
            const bool beyond = noise.unit() * 100.0 < m.parameter;
            const double size =
                beyond ? clipThreshold + 0.01 + noise.unit() * (2.0 - clipThreshold) : noise.unit() * 0.5;
            const bool negative = m.kind == Kind::beyondRandom ? noise.unit() < 0.5 : (i / 100) % 2 == 1;
            out[i] = negative ? -size : size;
            break;
        }
        }
    }
    if (m.kind == Kind::clipped2) {
        std::vector<double> sizes;
        for (double v : out) {
            sizes.push_back(std::fabs(v));
        }
        std::sort(sizes.begin(), sizes.end());
        const double scale = clipThreshold / sizes[sizes.size() * 98 / 100];
        for (double& v : out) {
            v *= scale;
        }
    }
    return out;
}

// Six seconds of material: over a shorter loop, run for long, the branch
// predictor learns the material's branches, which no real input repeats
// (bench/speed_table.cpp says by how much).
template <typename Sample> struct Buffers {
    static constexpr std::size_t total = 1 << 18;
    std::vector<Sample> inL, inR, outL, outR;
    explicit Buffers(const Material& m)
    {
        const auto l = generate(m, total, 1, sizeof(Sample) == 4);
        const auto r = generate(m, total, 2, sizeof(Sample) == 4);
        inL.assign(l.begin(), l.end());
        inR.assign(r.begin(), r.end());
        outL.resize(total);
        outR.resize(total);
    }
};

} // namespace brinkwall::bench
