// Compares what a third-party LV2 host wrote with the engine's float path on
// the same samples, started from the seeds of the n-th instance a thread
// makes. Prints the first instance whose output matches bit for bit.
// Usage: lv2_host_check INPUT.wav OUTPUT.wav EXPECTED-INSTANCE
//        lv2_host_check --make INPUT.wav   (writes a loud float test file)
#include "engine/stereo_processor.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brinkwall;

// Appends to `left` and `right` rather than replacing them, so main passes both empty. libsndfile
// converts the stored sample format to float, which lets the later comparison work on floats.
bool readStereo(const char* path, std::vector<float>& left, std::vector<float>& right, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file || info.channels != 2) {
        std::fprintf(stderr, "lv2_host_check: cannot read %s as stereo\n", path);
        return false;
    }
    rate = info.samplerate;
    std::vector<float> chunk(2 * 4096);
    sf_count_t got;
    // The count is in frames, not samples, which is why `chunk` holds 2 * 4096 floats. Frame i of
    // a chunk sits at 2i (left) and 2i + 1 (right), and a read of zero frames ends the loop.
    while ((got = sf_readf_float(file, chunk.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) {
            left.push_back(chunk[static_cast<std::size_t>(2 * i)]);
            right.push_back(chunk[static_cast<std::size_t>(2 * i + 1)]);
        }
    }
    sf_close(file);
    return true;
}

} // namespace

// Three seconds of stereo material driven above full scale, finite throughout.
int makeInput(const char* path)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "lv2_host_check: cannot write %s\n", path);
        return 1;
    }
    std::vector<float> frames(2 * 144000);
    std::uint32_t noise = 7u;
    for (std::size_t i = 0; i < 144000; ++i) {
        // The multiply and add wrap modulo 2^32, which is well defined for unsigned types, so each
        // run writes the same noise.
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 48000.0;
        // The top 24 bits divided by 2^24 give a value from 0 to just under 1, so `hit` stays
        // below 0.9. It is added for the first 2000 of each 12000 frames, a burst every quarter
        // second, and can push the left channel towards 1.3 + 0.9 = 2.2.
        const double hit = (i % 12000 < 2000) ? 0.9 * static_cast<double>(noise >> 8) / 16777216.0 : 0.0;
        frames[2 * i] = static_cast<float>(1.3 * std::sin(2.0 * 3.14159265358979 * 110.0 * t) + hit);
        frames[2 * i + 1] = static_cast<float>(0.8 * std::sin(2.0 * 3.14159265358979 * 73.0 * t) - hit);
    }
    const bool complete = sf_writef_float(file, frames.data(), 144000) == 144000;
    // The file is closed even after a short write, and a failure of either step gives 1.
    return sf_close(file) == 0 && complete ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        return makeInput(argv[2]);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: lv2_host_check INPUT.wav OUTPUT.wav EXPECTED-INSTANCE\n");
        return 2;
    }
    std::vector<float> inL, inR, outL, outR;
    int inRate = 0, outRate = 0;
    if (!readStereo(argv[1], inL, inR, inRate) || !readStereo(argv[2], outL, outR, outRate)) {
        return 1;
    }
    // A longer output is accepted: only its first inL.size() frames are compared further down.
    if (outL.size() < inL.size()) {
        std::fprintf(stderr, "lv2_host_check: %s has %zu frames, fewer than the input's %zu\n", argv[2],
                     outL.size(), inL.size());
        return 1;
    }
    const int expected = std::atoi(argv[3]);

    // The seeds a thread that never drew before gives its instances, in turn.
    std::vector<std::uint32_t> seeds;
    // Sixteen draws make eight pairs, one pair per instance tried below. The join comes before
    // `seeds` is read, so the two threads never touch it at once.
    std::thread([&] {
        for (int k = 0; k < 16; ++k) {
            JitterSource source;
            source.seed();
            seeds.push_back(source.state);
        }
    }).join();

    const auto frames = static_cast<std::int32_t>(inL.size());
    for (int instance = 0; instance < 8; ++instance) {
        // Fresh clippers and jitter for each candidate, so that no state from the previous attempt
        // carries over.
        ChannelClipper leftClipper, rightClipper;
        JitterSource leftJitter, rightJitter;
        // Instance n owns seeds 2n and 2n + 1: instance 3 takes seeds[6] on the left and seeds[7]
        // on the right.
        leftJitter.state = seeds[static_cast<std::size_t>(2 * instance)];
        rightJitter.state = seeds[static_cast<std::size_t>(2 * instance + 1)];
        std::vector<float> refL(inL.size()), refR(inL.size());
        processStereo<float>({leftClipper, rightClipper, leftJitter, rightJitter}, inL.data(), inR.data(),
                             refL.data(), refR.data(), frames, 1);
        // Compares bit patterns rather than values: 0.0 and -0.0 count as different, and a NaN
        // matches only the same NaN bits.
        if (std::memcmp(refL.data(), outL.data(), refL.size() * sizeof(float)) == 0 &&
            std::memcmp(refR.data(), outR.data(), refR.size() * sizeof(float)) == 0) {
            std::printf("%s: all %d frames equal the engine's, bit for bit, with the seeds of instance %d "
                        "(%u, %u)\n",
                        argv[2], frames, instance, seeds[static_cast<std::size_t>(2 * instance)],
                        seeds[static_cast<std::size_t>(2 * instance + 1)]);
            // The search ends at the first match, so a match with another instance than the
            // expected one is reported and still fails.
            return instance == expected ? 0 : 1;
        }
    }
    std::printf("%s: matches the engine for no instance's seeds\n", argv[2]);
    return 1;
}
