#pragma once

// The --plot file: the whole file's envelope and a close view of the
// loudest input peak, read back from the input and the finished output.

#include "tools/render/output_file.h"
#include "tools/render/renderer.h"

#include <string>

namespace brinkwall::render {

// Draws the plot of `summary`'s render from the two files into `plot`.
// Throws RenderError.
void writePlot(const RenderSummary& summary, const std::string& inputPath, const std::string& outputPath,
               OutputFile& plot);

} // namespace brinkwall::render
