#pragma once

// What a user reads when a job ends: the summary of one file, or one row
// per file of a batch; figures to one decimal with their units.

#include "tools/render/outcome.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brinkwall::render {

// `part` of `whole` in percent to one decimal, never 0.0 % for a part that
// is not nothing nor 100.0 % for one that is not all ("<0.1 %", ">99.9 %").
std::string shareText(std::int64_t part, std::int64_t whole);

// A linear level in dB with its unit ("-inf" for silence), signed.
std::string decibels(double linear, const char* unit = "dBFS");

// The summary of one rendered file; `demoInput` and `plot` name the files
// the job wrote besides the output, when it did.
void printSummary(std::FILE* to, const FileOutcome& file, const std::string& demoInput,
                  const std::string& plot);

// One row per file, in the order given, and a count of the outcomes.
void printTable(std::FILE* to, const std::vector<FileOutcome>& files);

} // namespace brinkwall::render
