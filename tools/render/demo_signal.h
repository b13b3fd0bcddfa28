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

class OutputFile;

// The demo as a 32-bit float WAV file into `file`; throws RenderError.
void writeDemoInput(OutputFile& file);

} // namespace brinkwall::render
