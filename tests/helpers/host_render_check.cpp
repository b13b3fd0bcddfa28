// Compares what a third-party host wrote with the engine's float path on
// the same samples, started from the seeds of the n-th instance a thread
// makes. A host may first run the instance on silence for a while (which
// advances the jitter) and may line the output up with the input by the
// reported latency; both are searched for. Prints what matched.
// Usage: host_render_check INPUT.wav OUTPUT.wav EXPECTED-INSTANCE [MAX-SILENT-FRAMES LAG]
//        host_render_check --make INPUT.wav [RATE]   (writes a loud float test file)
#include "engine/rate_multiple.h"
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

bool readStereo(const char* path, std::vector<float>& left, std::vector<float>& right, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file || info.channels != 2) {
        std::fprintf(stderr, "host_render_check: cannot read %s as stereo\n", path);
        return false;
    }
    rate = info.samplerate;
    std::vector<float> chunk(2 * 4096);
    sf_count_t got;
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

// Three seconds of stereo material driven above full scale from the first
// frame on, finite throughout.
int makeInput(const char* path, int rate)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "host_render_check: cannot write %s\n", path);
        return 1;
    }
    const auto count = static_cast<std::size_t>(3 * rate);
    std::vector<float> frames(2 * count);
    std::uint32_t noise = 7u;
    for (std::size_t i = 0; i < count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double hit = (i % 12000 < 2000) ? 0.9 * static_cast<double>(noise >> 8) / 16777216.0 : 0.0;
        frames[2 * i] = static_cast<float>(1.3 * std::cos(2.0 * 3.14159265358979 * 110.0 * t) + hit);
        frames[2 * i + 1] = static_cast<float>(0.8 * std::cos(2.0 * 3.14159265358979 * 73.0 * t) - hit);
    }
    const auto total = static_cast<sf_count_t>(count);
    const bool complete = sf_writef_float(file, frames.data(), total) == total;
    return sf_close(file) == 0 && complete ? 0 : 1;
}

namespace {

struct Records : StereoState {

    void process(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames,
                 std::int32_t rateMultiple)
    {
        processStereo<float>(*this, inL, inR, outL, outR, static_cast<std::int32_t>(frames), rateMultiple);
    }
};

// Whether `records` turn the input into the output: out[i] is the engine's
// frame i + lag, the frames after the input being silence.
bool matches(Records records, const std::vector<float>& inL, const std::vector<float>& inR,
             const std::vector<float>& outL, const std::vector<float>& outR, std::size_t frames,
             std::size_t lag, std::int32_t rateMultiple)
{
    std::vector<float> l(inL.begin(), inL.begin() + static_cast<std::ptrdiff_t>(frames));
    std::vector<float> r(inR.begin(), inR.begin() + static_cast<std::ptrdiff_t>(frames));
    l.resize(frames + lag, 0.0f);
    r.resize(frames + lag, 0.0f);
    std::vector<float> refL(frames + lag), refR(frames + lag);
    records.process(l.data(), r.data(), refL.data(), refR.data(), frames + lag, rateMultiple);
    return std::memcmp(refL.data() + lag, outL.data(), frames * sizeof(float)) == 0 &&
           std::memcmp(refR.data() + lag, outR.data(), frames * sizeof(float)) == 0;
}

// The same for the first few frames only, without allocating: most
// candidates fail here.
bool probeMatches(Records records, const std::vector<float>& inL, const std::vector<float>& inR,
                  const std::vector<float>& outL, const std::vector<float>& outR, std::size_t lag,
                  std::int32_t rateMultiple)
{
    constexpr std::size_t probe = 8;
    if (inL.size() < probe || lag > probe) {
        return true;
    }
    float l[2 * probe] = {}, r[2 * probe] = {}, refL[2 * probe], refR[2 * probe];
    std::memcpy(l, inL.data(), probe * sizeof(float));
    std::memcpy(r, inR.data(), probe * sizeof(float));
    records.process(l, r, refL, refR, probe, rateMultiple);
    return std::memcmp(refL + lag, outL.data(), (probe - lag) * sizeof(float)) == 0 &&
           std::memcmp(refR + lag, outR.data(), (probe - lag) * sizeof(float)) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make") == 0) {
        return makeInput(argv[2], argc == 4 ? std::atoi(argv[3]) : 48000);
    }
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: host_render_check INPUT.wav OUTPUT.wav EXPECTED-INSTANCE "
                             "[MAX-SILENT-FRAMES LAG]\n");
        return 2;
    }
    std::vector<float> inL, inR, outL, outR;
    int inRate = 0, outRate = 0;
    if (!readStereo(argv[1], inL, inR, inRate) || !readStereo(argv[2], outL, outR, outRate)) {
        return 1;
    }
    if (outL.size() < inL.size()) {
        std::fprintf(stderr, "host_render_check: %s has %zu frames, fewer than the input's %zu\n", argv[2],
                     outL.size(), inL.size());
        return 1;
    }
    const int expected = std::atoi(argv[3]);
    const long maxSilent = argc == 6 ? std::atol(argv[4]) : 0;
    const auto lag = static_cast<std::size_t>(argc == 6 ? std::atol(argv[5]) : 0);
    const std::int32_t rateMultiple = rateMultipleFor(static_cast<float>(inRate));

    // The seeds a thread that never drew before gives its instances, in turn.
    std::vector<std::uint32_t> seeds;
    std::thread([&] {
        for (int k = 0; k < 16; ++k) {
            JitterSource source;
            source.seed();
            seeds.push_back(source.state);
        }
    }).join();

    const std::size_t frames = inL.size();
    const float silence[1] = {0.0f};
    float sink[2];
    for (int instance = 0; instance < 8; ++instance) {
        Records records;
        records.leftJitter.state = seeds[static_cast<std::size_t>(2 * instance)];
        records.rightJitter.state = seeds[static_cast<std::size_t>(2 * instance + 1)];
        for (long silent = 0; silent <= maxSilent; ++silent) {
            // A few frames rule out almost every candidate; the rest are checked whole.
            if (probeMatches(records, inL, inR, outL, outR, lag, rateMultiple) &&
                matches(records, inL, inR, outL, outR, frames, lag, rateMultiple)) {
                std::printf(
                    "%s: all %zu frames equal the engine's, bit for bit, with the seeds of instance %d "
                    "(%u, %u), after %ld silent frames, %zu frame(s) of latency compensated\n",
                    argv[2], frames, instance, seeds[static_cast<std::size_t>(2 * instance)],
                    seeds[static_cast<std::size_t>(2 * instance + 1)], silent, lag);
                return expected < 0 || instance == expected ? 0 : 1;
            }
            records.process(silence, silence, sink, sink + 1, 1, rateMultiple);
        }
    }
    std::printf("%s: matches the engine for no instance's seeds and no silent lead-in up to %ld frames\n",
                argv[2], maxSilent);
    return 1;
}
