// Writes SHA-256 digests of fixed, deterministic renders. The test script
// compares the files of all four targets byte for byte.
#include "engine/rate_multiple.h"
#include "engine/stereo_processor.h"
#include "support/sha256.h"
#include "support/test_signal.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace brinkwall;

constexpr std::size_t streamFrames = 1 << 20;
const float sampleRates[] = {44100.0f, 96000.0f, 192000.0f, 768000.0f};

template <typename Sample>
std::string renderDigest(float sampleRate, const std::vector<Sample>& left, const std::vector<Sample>& right)
{
    // Starts the seed sequence over, so a render's seeds do not depend on how many renders ran
    // before it.
    resetSeedGenerator();
    ChannelClipper leftClipper, rightClipper;
    JitterSource leftJitter, rightJitter;
    leftJitter.seed();
    rightJitter.seed();
    const StereoRecords records{leftClipper, rightClipper, leftJitter, rightJitter};
    const std::int32_t rateMultiple = rateMultipleFor(sampleRate);

    std::vector<Sample> outLeft(streamFrames), outRight(streamFrames);
    // A fixed seed gives the same block boundaries in every render, whatever the rate or sample
    // type.
    test::TestSignal sizes(11);
    std::size_t done = 0;
    while (done < streamFrames) {
        // The added 1 rules out an empty block, so the loop keeps advancing; the next line cuts
        // the last block to the frames left.
        std::size_t frames = 1 + static_cast<std::size_t>(sizes.below(4096));
        frames = frames < streamFrames - done ? frames : streamFrames - done;
        processStereo(records, left.data() + done, right.data() + done, outLeft.data() + done,
                      outRight.data() + done, static_cast<std::int32_t>(frames), rateMultiple);
        done += frames;
    }
    test::Sha256 sha;
    // Hashed interleaved, left before right, as raw bytes: the sign of a zero or the payload of a
    // NaN changes the digest too.
    for (std::size_t i = 0; i < streamFrames; ++i) {
        sha.update(&outLeft[i], sizeof(Sample));
        sha.update(&outRight[i], sizeof(Sample));
    }
    return sha.hexDigest();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cross_target_digest OUTPUT-FILE\n");
        return 2;
    }
    // One generator feeds all four vectors in turn, so changing their order or length changes the
    // digests.
    test::TestSignal signal(2026);
    const auto doubleLeft = signal.doubles(streamFrames);
    const auto doubleRight = signal.doubles(streamFrames);
    const auto floatLeft = signal.floats(streamFrames);
    const auto floatRight = signal.floats(streamFrames);

    std::string lines;
    for (float rate : sampleRates) {
        const std::string tag = std::to_string(static_cast<long>(rate));
        lines += "engine float " + tag + " " + renderDigest(rate, floatLeft, floatRight) + "\n";
        lines += "engine double " + tag + " " + renderDigest(rate, doubleLeft, doubleRight) + "\n";
    }

    // Binary mode keeps line ends as single newlines on Windows too, which the byte comparison
    // needs.
    std::FILE* file = std::fopen(argv[1], "wb");
    // The result of fclose counts as well, since buffered text may fail to reach the disk only
    // then.
    if (!file || std::fputs(lines.c_str(), file) < 0 || std::fclose(file) != 0) {
        std::fprintf(stderr, "cross_target_digest: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fputs(lines.c_str(), stdout);
    return 0;
}
