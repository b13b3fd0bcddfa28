#pragma once

// Renders one audio file through a stereo effect plug-in of any format,
// hosted the way a DAW hosts it, into an output file the job commits.

#include "tools/render/outcome.h"
#include "tools/render/render_options.h"

#include <string>

namespace brinkwall::render {

class OutputFile;
struct FrameCount;

// One file of a job: its names as the user gave them, for messages, and
// where its audio is read from (the demo's temporary file, /dev/stdin for
// "-").
struct FileToRender {
    std::string input;
    std::string output;
    std::string readPath;
    FrameCount* progress = nullptr; // where a batch's progress line reads how far the render is
};

// Reads `file` and writes the result into `target`, checked complete; the
// caller commits it. Throws RenderError. options.block is 1 to
// maximumBlock (the command line refuses anything else).
RenderSummary renderFile(const RenderOptions& options, const FileToRender& file, OutputFile& target);

} // namespace brinkwall::render
