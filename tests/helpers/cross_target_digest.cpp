// Writes SHA-256 digests of fixed, deterministic renders, a line each, named
// by the format's tag: the engine's, and every format's built here. The test
// script compares the lines of every target (each line with the same line of
// every other target that has it); the installer test compares those of the
// installed modules with them.
// Usage: cross_target_digest OUTPUT-FILE [--TAG PATH]... (--vst2 LIBRARY,
// --clap FILE, --vst3 BUNDLE, ...; each module by default from beside the
// program). Exits 1 when a module cannot be opened, its lines written all
// the same.
#include "engine/rate_multiple.h"
#include "engine/stereo_processor.h"
#include "formats/formats.h"
#include "host/stereo_effect.h"
#include "host/vst2_instance.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "support/fresh_effect.h"
#include "support/meter_readings.h"
#include "support/sha256.h"
#include "support/test_signal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace brinkwall;

constexpr std::size_t streamFrames = 1 << 20;
const float sampleRates[] = {44100.0f, 96000.0f, 192000.0f, 768000.0f};

// Cuts a stream into blocks of varying size, the same way on every target.
template <typename Block> void inBlocks(Block&& block)
{
    test::TestSignal sizes(11);
    std::size_t done = 0;
    while (done < streamFrames) {
        std::size_t frames = 1 + static_cast<std::size_t>(sizes.below(4096));
        frames = frames < streamFrames - done ? frames : streamFrames - done;
        block(done, static_cast<std::int32_t>(frames));
        done += frames;
    }
}

template <typename Sample>
std::string digestOf(const std::vector<Sample>& outLeft, const std::vector<Sample>& outRight)
{
    test::Sha256 sha;
    for (std::size_t i = 0; i < streamFrames; ++i) {
        sha.update(&outLeft[i], sizeof(Sample));
        sha.update(&outRight[i], sizeof(Sample));
    }
    return sha.hexDigest();
}

// The digest of the stream sent block by block through
// `process(inputs, outputs, frames)`.
template <typename Sample, typename Process>
std::string digestThrough(std::vector<Sample>& left, std::vector<Sample>& right, Process&& process)
{
    std::vector<Sample> outLeft(streamFrames), outRight(streamFrames);
    inBlocks([&](std::size_t at, std::int32_t frames) {
        Sample* inputs[] = {left.data() + at, right.data() + at};
        Sample* outputs[] = {outLeft.data() + at, outRight.data() + at};
        process(inputs, outputs, frames);
    });
    return digestOf(outLeft, outRight);
}

template <typename Sample>
std::string engineDigest(float sampleRate, std::vector<Sample>& left, std::vector<Sample>& right)
{
    resetSeedGenerator();
    StereoState stereo;
    stereo.leftJitter.seed();
    stereo.rightJitter.seed();
    const std::int32_t rateMultiple = rateMultipleFor(sampleRate);

    std::vector<Sample> outLeft(streamFrames), outRight(streamFrames);
    inBlocks([&](std::size_t at, std::int32_t frames) {
        processStereo(stereo, left.data() + at, right.data() + at, outLeft.data() + at, outRight.data() + at,
                      frames, rateMultiple);
    });
    return digestOf(outLeft, outRight);
}

// A fresh instance on a thread of its own starts from the first seeds, as
// the engine render above does.
std::unique_ptr<host::Vst2Instance> freshInstance(host::Vst2Entry entry)
{
    std::unique_ptr<host::Vst2Instance> effect;
    std::thread([&] { effect = host::Vst2Instance::create(entry, host::plainHostCallback); }).join();
    return effect;
}

// Any build through the host seam, opened and started on a thread of its
// own, so that it starts from the first seeds as the engine render does;
// with the clip meters' readings after every block into `meters`, for the
// builds that have them.
template <typename Sample>
std::string effectDigest(const std::string& path, float sampleRate, std::vector<Sample>& left,
                         std::vector<Sample>& right, std::string& meters)
{
    std::string error;
    const auto effect = test::startedOnFreshThread(
        path, sizeof(Sample) == sizeof(float) ? host::SampleSize::single : host::SampleSize::twice,
        sampleRate, 4096, error);
    if (!effect) {
        std::fprintf(stderr, "cross_target_digest: %s\n", error.c_str());
        return "no-effect";
    }
    test::Sha256 readings;
    bool metered = false;
    const std::string audio =
        digestThrough(left, right, [&](Sample** inputs, Sample** outputs, std::int32_t frames) {
            effect->process(inputs, outputs, frames);
            test::MeterReadings r;
            metered = test::readMeters(*effect, r);
            for (int k = 0; k < 3; ++k) {
                readings.update(&r[k], sizeof(double));
            }
        });
    meters = metered ? readings.hexDigest() : "";
    return audio;
}

// What the host reads from the record and gets back from every request,
// with the bytes each request leaves in a host buffer.
std::string answersDigest(host::Vst2Entry entry)
{
    const auto effect = freshInstance(entry);
    if (!effect) {
        return "no-effect";
    }
    const AEffect* record = effect->record();
    std::string text;
    for (VstInt32 field :
         {record->magic, record->numPrograms, record->numParams, record->numInputs, record->numOutputs,
          record->flags, record->initialDelay, record->uniqueID, record->version}) {
        text += std::to_string(field) + " ";
    }
    for (VstInt32 opcode = 0; opcode <= 100; ++opcode) {
        if (opcode == effClose) {
            continue;
        }
        std::vector<char> buffer(512, '\x5a');
        buffer.back() = '\0';
        const VstIntPtr answer = effect->dispatch(opcode, 0, 0, buffer.data(), 44100.0f);
        text += "\n" + std::to_string(opcode) + " " + std::to_string(answer) + " ";
        // The chunk request leaves an address in the buffer, which differs
        // from run to run.
        if (opcode != effGetChunk) {
            text.append(buffer.data(), buffer.size());
        }
    }
    test::Sha256 sha;
    sha.update(text.data(), text.size());
    return sha.hexDigest();
}

} // namespace

int main(int argc, char** argv)
{
    // Every format built here, each module by default from beside the program.
    std::vector<std::pair<const formats::Row*, std::string>> built;
    for (const formats::Row& row : formats::table) {
        if (row.built) {
            built.emplace_back(&row, host::executableDirectory() + row.location);
        }
    }
    bool usage = argc % 2 != 0;
    for (int i = 2; !usage && i < argc; i += 2) {
        const std::string option = argv[i];
        usage = true;
        for (auto& [row, path] : built) {
            if (option == std::string("--") + row->tag) {
                path = argv[i + 1];
                usage = false;
            }
        }
    }
    if (usage) {
        std::string options;
        for (const auto& [row, path] : built) {
            options += std::string(" [--") + row->tag + " PATH]";
        }
        std::fprintf(stderr, "usage: cross_target_digest OUTPUT-FILE%s\n", options.c_str());
        return 2;
    }
    std::string vst2Path;
    for (const auto& [row, path] : built) {
        if (row->format == formats::Format::vst2) {
            vst2Path = path;
        }
    }
    std::string error;
    const auto library = host::PluginLibrary::open(vst2Path, error);
    if (!library) {
        std::fprintf(stderr, "cross_target_digest: %s\n", error.c_str());
        return 1;
    }
    const host::Vst2Entry entry = host::vst2Entry(*library);

    test::TestSignal signal(2026);
    auto doubleLeft = signal.doubles(streamFrames);
    auto doubleRight = signal.doubles(streamFrames);
    auto floatLeft = signal.floats(streamFrames);
    auto floatRight = signal.floats(streamFrames);

    std::string lines;
    for (float rate : sampleRates) {
        const std::string tag = std::to_string(static_cast<long>(rate));
        lines += "engine float " + tag + " " + engineDigest(rate, floatLeft, floatRight) + "\n";
        lines += "engine double " + tag + " " + engineDigest(rate, doubleLeft, doubleRight) + "\n";
        for (const auto& [row, path] : built) {
            const std::string name = row->tag;
            std::string meters[2];
            lines += name + " float " + tag + " " +
                     effectDigest(path, rate, floatLeft, floatRight, meters[0]) + "\n";
            if (row->doubles) {
                lines += name + " double " + tag + " " +
                         effectDigest(path, rate, doubleLeft, doubleRight, meters[1]) + "\n";
            }
            for (int size = 0; size < (row->doubles ? 2 : 1) && !meters[0].empty(); ++size) {
                lines += name + " meters " + (size ? "double " : "float ") + tag + " " + meters[size] + "\n";
            }
        }
    }
    lines += "vst2 answers " + answersDigest(entry) + "\n";

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fputs(lines.c_str(), file) < 0 || std::fclose(file) != 0) {
        std::fprintf(stderr, "cross_target_digest: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fputs(lines.c_str(), stdout);
    return lines.find("no-effect") == std::string::npos ? 0 : 1;
}
