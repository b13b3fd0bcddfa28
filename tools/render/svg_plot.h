#pragma once

#include <string>
#include <vector>

namespace brinkwall::render {

struct PlotData {
    std::vector<double> input; // one channel, the window only
    std::vector<double> output;
    double startSeconds = 0.0; // time of the window's first frame
    int sampleRate = 48000;
    std::string channelName; // "left", "right" or "mono"
    std::string title;
};

// The waveforms overlaid, with axes in seconds and in linear amplitude and
// dBFS, as a self-contained SVG document.
std::string plotSvg(const PlotData& data);

} // namespace brinkwall::render
