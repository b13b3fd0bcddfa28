#pragma once

// Sound files through libsndfile: opened one at a time (it keeps the reason
// for a failure in one variable for the process), the format and subtype
// names of the command line, reads in pieces, and an encoder whose every
// write is watched.

#include "tools/render/render_options.h"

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

// Parses a --format / --subtype name; throws RenderError on an unknown one.
int formatCode(const std::string& name);
int subtypeCode(const std::string& name);

// The output format: the input's unless chosen; a subtype the new container
// cannot hold falls back to that container's usual one. Throws RenderError.
int outputFormat(const RenderOptions& options, const SF_INFO& inputInfo);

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
