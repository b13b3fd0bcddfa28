#pragma once

// How much audio an input's header says it holds, read from the header's
// own bytes. libsndfile quietly shortens its frame count to what a file
// holds, so a file cut short cannot be told from a whole one by its count.

#include <cstddef>
#include <cstdint>

namespace brinkwall::render {

struct DeclaredLength {
    enum class Kind {
        unknown,  // a container or sample coding we do not read
        frames,   // the header promises `frames`
        streamed, // written to a pipe: a placeholder length, the audio runs to the end
    };
    Kind kind = Kind::unknown;
    std::int64_t frames = 0;
    std::int64_t dataOffset = -1; // where the sample data starts, when known
};

// `bytes` are the first bytes of the file; `format` is libsndfile's format
// code for it; `frameBytes` the size of one frame of samples (0 when the
// coding has no fixed size).
DeclaredLength declaredLength(const unsigned char* bytes, std::size_t size, int format, int frameBytes);

// True for the lengths streaming writers put in a 32-bit field they cannot
// rewrite: 0, all ones, or just under 2 GiB; `frameBytes` allows for a
// reader that rounded the field down to whole frames.
bool streamingPlaceholder(std::uint64_t bytes, int frameBytes);

// Bytes per sample of a libsndfile subtype with a fixed size, else 0.
int sampleBytes(int format);

} // namespace brinkwall::render
