#pragma once

// The machine-readable account of a job: one object per file, in the order
// the files were given, as tools/render/report.schema.json describes it.

#include "tools/render/renderer.h"

#include <string>
#include <vector>

namespace brinkwall::render {

struct FileOutcome {
    std::string input;
    std::string output;
    bool rendered = false;
    std::string error; // why not, when not rendered
    RenderSummary summary;
};

// The plug-in's sample ceiling, 0.94, in dBFS.
double ceilingDecibels();

// Linear to dB; 0 (and anything not above it) is -infinity.
double toDecibels(double linear);

std::string reportJson(const std::vector<FileOutcome>& files);

// The same document in pieces, for one written a file at a time: the head,
// each file's entry (with its separator) and the tail.
std::string reportHead();
std::string reportEntry(const FileOutcome& file, bool first);
std::string reportTail(std::size_t files);

} // namespace brinkwall::render
