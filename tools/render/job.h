#pragma once

// One job of the renderer, whatever the command line asked: a file, the
// demo, or a batch. Every path it reads and writes is checked before
// anything is written, every output gets a temporary file, the renders run,
// and what a file's render wrote is committed all or nothing.

#include "tools/render/render_options.h"

#include <string>
#include <vector>

namespace brinkwall::render {

struct JobRequest {
    RenderOptions options;
    std::vector<std::string> inputs;  // one, or a batch's; none for the demo
    std::vector<std::string> outputs; // one for each input (the demo's one output)
    bool demo = false;                // synthesise the input and write it beside the output
    std::string outDir;               // a batch's folder, made if missing
    std::string reportPath;           // "" none, "-" standard output
    int jobs = 1;                     // files rendered at once in a batch
};

// Exit status: 0 when every file rendered (and the report was written), 1
// otherwise. Prints failures as they happen and, unless quiet, the summary
// of a file or the table of a batch.
int runJob(const JobRequest& request);

// DIR/<the input's name>, with the extension of the chosen format if one is
// chosen, so the name never claims a format the file is not in.
std::string batchOutputPath(const std::string& folder, const std::string& input, const std::string& format);

// How many files a batch can render at once within the descriptor limit
// (raised to the hard limit first).
int jobsForDescriptors(int wanted);

} // namespace brinkwall::render
