#pragma once

#include <string>

namespace brinkwall::render {

// The largest --block; the command line refuses anything outside 1 to this.
constexpr int maximumBlock = 1 << 20;

// What the command line asks of every file of a job.
struct RenderOptions {
    std::string plugin;  // the command line puts the Brinkwall library here when none is given
    std::string format;  // empty: the output name's
    std::string subtype; // empty: the input's where lossless and fitting, else the format's usual
    std::string plot;    // empty: no plot
    int block = 512;
    bool useDouble = false;
    bool align = false;
    bool force = false;
    bool quiet = false;
    double quality = -1.0;     // a lossy encoder's, 0 to 10; below 0: the format's default
    bool dither = true;        // TPDF dither into integer outputs
    bool meterThreads = false; // the meters on threads of their own (a single job's spare cores)
};

} // namespace brinkwall::render
