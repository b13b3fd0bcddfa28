#pragma once

// The machine-readable account of a job: one object per file, in the order
// the files were given, as tools/render/report.schema.json describes it.

#include "tools/render/outcome.h"

#include <string>
#include <vector>

namespace brinkwall::render {

std::string reportJson(const std::vector<FileOutcome>& files);

// The same document in pieces, for one written a file at a time: the head,
// each file's entry (with its separator) and the tail.
std::string reportHead();
std::string reportEntry(const FileOutcome& file, bool first);
std::string reportTail(std::size_t files);

} // namespace brinkwall::render
