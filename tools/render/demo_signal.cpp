#include "tools/render/demo_signal.h"

#include "tools/render/output_file.h"
#include "tools/render/render_error.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>

namespace brinkwall::render {

DemoSignal makeDemoSignal()
{
    DemoSignal demo;
    const int rate = demo.sampleRate;
    const double tempo = 120.0;
    const double beat = 60.0 / tempo;
    const int beats = 12;
    const auto frames = static_cast<std::size_t>(beats * beat * rate);
    demo.interleaved.resize(frames * 2);
    const double pi = 3.14159265358979323846;

    std::uint32_t noise = 22222u; // a fixed generator: the demo is the same everywhere
    double kickPhase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double inBeat = std::fmod(t, beat);
        const int beatIndex = static_cast<int>(t / beat);

        // Bass: a low tone with a slow swell, below the ceiling on its own.
        const double bass =
            0.55 * std::sin(2.0 * pi * 55.0 * t) * (0.8 + 0.2 * std::sin(2.0 * pi * 0.25 * t));

        // Kick on beats 1 and 3: a falling pitch sweep with a fast decay, hot.
        if (inBeat < 1.0 / rate) {
            kickPhase = 0.0;
        }
        const double kickFrequency = 45.0 + 110.0 * std::exp(-inBeat * 30.0);
        kickPhase += 2.0 * pi * kickFrequency / rate;
        const double kick = (beatIndex % 2 == 0) ? 1.05 * std::sin(kickPhase) * std::exp(-inBeat * 9.0) : 0.0;

        // Snare on beats 2 and 4: a noise burst with a tone under it.
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double snare =
            (beatIndex % 2 == 1)
                ? (0.45 * white + 0.35 * std::sin(2.0 * pi * 190.0 * inBeat)) * std::exp(-inBeat * 18.0)
                : 0.0;

        // Hats on the off-beats, quiet, a little wider to the right.
        const double offBeat = std::fmod(t + beat / 2.0, beat);
        const double hat = 0.15 * white * std::exp(-offBeat * 60.0);

        demo.interleaved[2 * i] = static_cast<float>(bass + kick + snare + 0.7 * hat);
        demo.interleaved[2 * i + 1] = static_cast<float>(bass + kick + 0.9 * snare + hat);
    }
    return demo;
}

void writeDemoInput(OutputFile& file)
{
    const DemoSignal demo = makeDemoSignal();
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = demo.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!out) {
        throw RenderError("cannot write " + file.path() + ": " + sf_strerror(nullptr));
    }
    const auto frames = static_cast<sf_count_t>(demo.interleaved.size() / 2);
    const bool complete = sf_writef_float(out, demo.interleaved.data(), frames) == frames;
    if (sf_close(out) != 0 || !complete) {
        throw RenderError("cannot write " + file.path());
    }
}

} // namespace brinkwall::render
