#pragma once

#include <string>
#include <vector>

namespace brinkwall::render {

// The lowest and highest sample under each pixel column.
struct Envelope {
    std::vector<double> low;
    std::vector<double> high;
};

// One channel of the close view. The output is lined up with the input (the
// plug-in's delay taken off), so a sample the plug-in left alone lies on the
// input's.
struct ChannelView {
    std::string name;                  // "left", "right" or "mono"
    std::vector<double> input;         // the window's samples
    std::vector<double> output;        // as the file holds them, one per input sample
    std::vector<double> reconstructed; // the output between its samples, `oversampling` points per sample
    std::vector<bool> changed;         // per sample: the output is not the input
};

struct PlotData {
    std::string inputName; // as the user named the files
    std::string outputName;
    std::vector<std::string> figures; // lines of the summary's figures, shown under the title
    double startSeconds = 0.0;        // time of the window's first frame
    int sampleRate = 48000;
    int oversampling = 8;
    std::vector<ChannelView> channels;
    bool changesKnown = true; // false for a lossy output, whose every sample differs
    Envelope overviewInput;   // the whole file, all channels
    Envelope overviewOutput;
    // Per overview column, the largest reduction (dB, output below input)
    // among its changed samples; NaN where none changed.
    std::vector<double> overviewReduction;
    double totalSeconds = 0.0;
};

// A self-contained SVG document: the title with the file and the figures;
// the whole file's envelopes with the close view's place marked, and under
// them where samples were changed and by how much; then the close view,
// one panel per channel: input and output samples, the output's waveform
// reconstructed between its samples (where inter-sample peaks show), and
// each changed sample marked with its change in dB. Its size does not grow
// with the file's length.
std::string plotSvg(const PlotData& data);

} // namespace brinkwall::render
