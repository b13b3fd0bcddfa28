#pragma once

#include <vector>

namespace brinkwall::render {

// A few bars of drum-like transients over a bass tone, driven above full
// scale: the kind of material a clipper is for. Interleaved stereo.
struct DemoSignal {
    int sampleRate = 48000;
    std::vector<float> interleaved;
};

DemoSignal makeDemoSignal();

} // namespace brinkwall::render
