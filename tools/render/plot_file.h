#pragma once

// The --plot file: the file and its figures, the whole file's envelopes and
// where samples were changed, and a close view of the loudest input peak in
// every channel, read back from the input and the finished output.

#include "tools/render/outcome.h"

#include <string>

namespace brinkwall::render {

class OutputFile;

// Draws the plot of `summary`'s render from the two files into `plot`; the
// names are the files as the user gave them, `lag` the frames the output
// lies behind the input (1, or 0 with --align). Throws RenderError.
void writePlot(const RenderSummary& summary, const std::string& inputName, const std::string& outputName,
               const std::string& inputPath, const std::string& outputPath, int lag, OutputFile& plot);

} // namespace brinkwall::render
