#pragma once

// Renders one audio file through a stereo effect plug-in of any format,
// hosted the way a DAW hosts it, into an output file the job commits.

#include "tools/render/loudness.h"
#include "tools/render/render_error.h"
#include "tools/render/render_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brinkwall::render {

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

class OutputFile;

// Reads `inputPath` (named options.input in messages) and writes the result
// into `target`, checked complete; the caller commits it. options.block is
// 1 to maximumBlock (the command line refuses anything else).
RenderSummary renderFile(const RenderOptions& options, const std::string& inputPath, OutputFile& target);

} // namespace brinkwall::render
