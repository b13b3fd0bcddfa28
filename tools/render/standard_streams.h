#pragma once

namespace brinkwall::render {

// Descriptors 0-2 closed at start would be taken by the first files the
// program opens, and the report or an error line would then be written into
// an audio file. /dev/null takes their place before anything else is
// opened; a program that cannot do even that exits with 1 at once.
void openMissingStandardDescriptors();

} // namespace brinkwall::render
