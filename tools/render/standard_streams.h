#pragma once

#include <cstdio>

namespace brinkwall::render {

// Descriptors 0-2 closed at start would be taken by the first files the
// program opens, and the report or an error line would then be written into
// an audio file. /dev/null takes their place before anything else is
// opened; a program that cannot do even that exits with 1 at once.
void openMissingStandardDescriptors();

// Plug-ins print to standard output, and a report written there must hold
// the report alone: from the first call on, descriptor 1 is standard error
// for every library in the process (for good: a library may print as it is
// unloaded at exit), and the stream returned, the same one every call, is
// the original standard output, for the program's own text. Standard
// output when the copy cannot be made.
std::FILE* ownStandardOutput();

} // namespace brinkwall::render
