#pragma once

// How much audio an input's header says it holds, read from the header's
// own bytes. libsndfile quietly shortens its frame count to what a file
// holds, so a file cut short cannot be told from a whole one by its count.

#include <cstddef>
#include <cstdint>
#include <string>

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
    // A streamed length that a whole file could also hold (just under
    // 2 GiB): the header's byte count, for the file's size to decide.
    std::uint64_t ambiguousBytes = 0;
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

// What an open input promises, decided before it is read and checked after.
struct InputLength {
    DeclaredLength declared;
    bool regular = false;
    std::int64_t fileSize = 0;
    int frameBytes = 0;
};

// `fd` is the input (its position is left alone); `frames`, `format` and
// `channels` are what libsndfile made of it.
InputLength inputLength(int fd, std::int64_t frames, int format, int channels);

// Decides truncation from what was read against what was promised: a
// render of half a file must not look like success. Throws RenderError
// naming `name`.
void checkWholeInputRead(const std::string& name, int fd, const InputLength& length, std::int64_t framesRead);

} // namespace brinkwall::render
