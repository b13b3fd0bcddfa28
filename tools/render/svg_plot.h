#pragma once

#include <string>
#include <vector>

namespace brinkwall::render {

// The lowest and highest sample under each pixel column.
struct Envelope {
    std::vector<double> low;
    std::vector<double> high;
};

struct PlotData {
    std::vector<double> input; // one channel, the window only
    std::vector<double> output;
    double startSeconds = 0.0; // time of the window's first frame
    int sampleRate = 48000;
    std::string channelName; // "left", "right" or "mono"
    std::string title;
    Envelope overviewInput; // the whole file, all channels
    Envelope overviewOutput;
    double totalSeconds = 0.0;
};

// Two panels, as a self-contained SVG document: above, the whole file's
// envelopes with the close view's place marked; below, the close view's
// waveforms overlaid. Axes in seconds and in linear amplitude and dBFS.
// Its size does not grow with the file's length.
std::string plotSvg(const PlotData& data);

} // namespace brinkwall::render
