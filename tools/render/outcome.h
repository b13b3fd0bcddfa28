#pragma once

// What the renderer learns, record by record: the figures of one stream,
// the summary of one file's render, and a file's outcome in a job. Records
// alone, so that the stages that fill them and those that print them stand
// side by side.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brinkwall::render {

// Loudness in LUFS and LU, peaks linear. Silence (and any figure the meter
// could not give) is -infinity for loudness and 0 for peaks.
struct LoudnessFigures {
    double integrated;
    double range;          // EBU Tech 3342, from the short-term series (-infinity: too little for one)
    double shortTermMax;   // the loudest 3-second window, looked at every 100 ms
                           // from 3 s on (-infinity for a shorter file)
    double samplePeak;     // over all channels
    double truePeak;       // between the samples too, over all channels, oversampled (true_peak.h)
    double bs1770TruePeak; // the same as ITU-R BS.1770 defines it (4 times, a short
                           // filter: the compliance figure, which reads low on a clipper's output)
    // NaN and infinite samples: the meter counts them and measures them as
    // silence, so the other figures are those of the finite audio.
    std::int64_t nonFinite;
};

inline LoudnessFigures silentFigures()
{
    const double none = -std::numeric_limits<double>::infinity();
    return {none, none, none, 0.0, 0.0, 0.0, 0};
}

struct RenderSummary {
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    double inputPeak = 0.0;     // linear, over all channels (the output's is in outputLoudness)
    std::int64_t peakFrame = 0; // frame of the loudest input sample
    int peakChannel = 0;
    std::int64_t changedSamples = 0;  // versus the input delayed by one frame
    std::int64_t clippedSamples = 0;  // beyond full scale, held at full scale by an integer file
    std::int64_t pluginNonFinite = 0; // NaN or infinite samples the plug-in emitted (0 in integer files)
    std::int64_t latency = 0;         // frames the output lags the input, as the plug-in reported it
    std::int64_t latencyRemoved = 0;  // what --align dropped from the start (and fed at the end)
    double seconds = 0.0;             // wall time of the whole job for this file (the job sets it)
    LoudnessFigures inputLoudness = silentFigures();
    LoudnessFigures outputLoudness = silentFigures(); // of the file as written
    const char* format = "";                          // the output's, as --format names it
    bool lossy = false;                               // its encoding is lossy
    const char* dither = "none";                      // "tpdf" where it was dithered
    std::vector<std::string> warnings;                // what the user should know about the output
};

struct FileOutcome {
    std::string input;
    std::string output;
    bool rendered = false;
    std::string error; // why not, when not rendered
    RenderSummary summary;
};

} // namespace brinkwall::render
