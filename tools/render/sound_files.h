#pragma once

// Sound files through libsndfile: opened one at a time (it keeps the reason
// for a failure in one variable for the process), the format and subtype
// names of the command line, reads in pieces, and an encoder whose every
// write is watched.

#include <sndfile.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace brinkwall::render {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// `open()` under the process's one lock, with the reason for a failure.
SndFile openSound(const std::function<SNDFILE*()>& open, std::string& reason);

// What an output name or --format says: a container, with the encoding a
// lossy one implies.
struct OutputKind {
    const char* name;       // as --format takes it
    const char* extensions; // the names that mean it, space-separated
    int container;          // SF_FORMAT_WAV, ...
    int usualSubtype;       // when the input's samples do not fit (or are lossy)
    bool lossy;             // the encoding is lossy: usualSubtype always, never the input's
};

// The kind a --format name means; throws RenderError on an unknown one.
const OutputKind& outputKindNamed(const std::string& name);
// The kind the extension of `path` means, or null for none known.
const OutputKind* outputKindOfName(const std::string& path);
// The kind of output `path` gets: --format's, or the name's. Throws
// RenderError when the two disagree or neither says (before any file is
// touched, so the command line can exit 2).
const OutputKind& outputKindFor(const std::string& path, const std::string& format);

// Parses a --subtype name; throws RenderError on an unknown one.
int subtypeCode(const std::string& name);

// Throws RenderError when --subtype cannot go into the kind at all.
void checkSubtypeFits(const OutputKind& kind, const std::string& subtype);

// The output format for `kind`: the samples `asked` by --subtype, or the
// input's where they are lossless and fit the container, or else the kind's
// usual ones. Throws RenderError naming `output`.
int outputFormat(const std::string& asked, const std::string& output, const OutputKind& kind,
                 const SF_INFO& inputInfo);

// True for the subtypes that hold exactly the integer samples written
// (8 to 32-bit PCM), which a render dithers.
bool integerSubtype(int subtype);
// True for the lossy encodings (Vorbis, Opus, MP3, ...).
bool lossySubtype(int subtype);

// The encoder's quality for a lossy output: --quality 0 (smallest) to 10
// (best), below 0 the format's default. Nothing for a lossless one.
void setEncoderQuality(SNDFILE* file, int subtype, double quality);

// Every frame of an open file from where it stands, as interleaved doubles,
// a piece at a time: take(samples, frames). False if reading stopped on an
// error.
bool readPieces(SNDFILE* file, int channels, const std::function<void(const double*, std::size_t)>& take);

inline sf_count_t readFrames(SNDFILE* file, float* data, sf_count_t frames)
{
    return sf_readf_float(file, data, frames);
}
inline sf_count_t readFrames(SNDFILE* file, double* data, sf_count_t frames)
{
    return sf_readf_double(file, data, frames);
}
inline sf_count_t writeFrames(SNDFILE* file, const float* data, sf_count_t frames)
{
    return sf_writef_float(file, data, frames);
}
inline sf_count_t writeFrames(SNDFILE* file, const double* data, sf_count_t frames)
{
    return sf_writef_double(file, data, frames);
}

// An encoder writing into a descriptor: every write goes through here, so a
// failure is seen even where libsndfile does not report it (the final
// flush of some encoders); `error` is its errno.
class WatchedWriter {
  public:
    explicit WatchedWriter(int descriptor) : fd(descriptor) {}
    // Opens the encoder for `info` over the descriptor.
    SndFile open(SF_INFO& info, std::string& reason);
    int error() const { return failure; }

  private:
    static sf_count_t length(void* user);
    static sf_count_t seek(sf_count_t offset, int whence, void* user);
    static sf_count_t read(void* data, sf_count_t count, void* user);
    static sf_count_t write(const void* data, sf_count_t count, void* user);
    static sf_count_t tell(void* user);

    int fd;
    int failure = 0;
    SF_VIRTUAL_IO io{length, seek, read, write, tell};
};

} // namespace brinkwall::render
