/*
 * Puts libsndfile behind a few helpers: opening under a lock, turning names into format codes,
 * reading in pieces, and writing through a file descriptor. WatchedWriter::open hands libsndfile a
 * table of callbacks with the writer itself as their user pointer, so the writer must stay in
 * place until the handle is closed. Its write callback keeps the system's error number, which lets
 * the renderer report the real cause after libsndfile sees only a short write.
 */
#include "tools/render/sound_files.h"

#include "tools/render/render_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace brinkwall::render {

namespace {

// libsndfile keeps the reason an open failed in one variable for the whole
// process, so parallel renders open files one at a time; otherwise one
// file's success could wipe another's reason before it is read.
std::mutex openLock;

struct NamedCode {
    const char* name;
    int code;
};

// The order here is the order in which the error message lists the known names.
const NamedCode formats[] = {{"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
                             {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
                             {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU}};
const NamedCode subtypes[] = {{"pcm16", SF_FORMAT_PCM_16},  {"pcm24", SF_FORMAT_PCM_24},
                              {"pcm32", SF_FORMAT_PCM_32},  {"float", SF_FORMAT_FLOAT},
                              {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}};

// Matches the exact, case-sensitive name. The list of known names grows during the search, so it
// is complete by the time the throw is reached.
int lookUp(const NamedCode* table, std::size_t count, const std::string& name, const char* what)
{
    std::string known;
    for (std::size_t i = 0; i < count; ++i) {
        if (name == table[i].name) {
            return table[i].code;
        }
        known += std::string(i ? ", " : "") + table[i].name;
    }
    throw RenderError("unknown " + std::string(what) + " '" + name + "' (known: " + known + ")");
}

} // namespace

SndFile openSound(const std::function<SNDFILE*()>& open, std::string& reason)
{
    // Held until the reason has been copied. `open` runs under this lock and must not call
    // openSound itself, because std::mutex is not recursive.
    const std::lock_guard<std::mutex> lock(openLock);
    SndFile file(open());
    reason = file ? "" : sf_strerror(nullptr);
    return file;
}

int formatCode(const std::string& name)
{
    return lookUp(formats, sizeof formats / sizeof formats[0], name, "format");
}

int subtypeCode(const std::string& name)
{
    return lookUp(subtypes, sizeof subtypes / sizeof subtypes[0], name, "subtype");
}

int outputFormat(const RenderOptions& options, const SF_INFO& inputInfo)
{
    // Container and subtype are chosen separately, each falling back to the input's. The masks
    // drop any byte-order bits of the input, so the output gets its container's default order.
    const int major =
        options.format.empty() ? (inputInfo.format & SF_FORMAT_TYPEMASK) : formatCode(options.format);
    int subtype =
        options.subtype.empty() ? (inputInfo.format & SF_FORMAT_SUBMASK) : subtypeCode(options.subtype);
    SF_INFO probe{};
    probe.channels = inputInfo.channels;
    probe.samplerate = inputInfo.samplerate;
    probe.format = major | subtype;
    // Only an inherited subtype is replaced. A float WAV sent to FLAC becomes 24-bit PCM, while a
    // 16-bit one stays 16-bit; a subtype the user named is left alone and fails the next check if
    // it does not fit.
    if (!sf_format_check(&probe) && options.subtype.empty()) {
        subtype = major == SF_FORMAT_FLAC  ? SF_FORMAT_PCM_24
                  : major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS
                                           : SF_FORMAT_FLOAT;
        probe.format = major | subtype;
    }
    if (!sf_format_check(&probe)) {
        throw RenderError("cannot write " + options.output + ": the format and subtype do not go together");
    }
    return probe.format;
}

// Hands `take` up to 8192 frames at a time: 20000 frames arrive as 8192, 8192 and 3616. The buffer
// is reused, so `take` must not keep the pointer.
bool readPieces(SNDFILE* file, int channels, const std::function<void(const double*, std::size_t)>& take)
{
    constexpr sf_count_t piece = 8192;
    std::vector<double> samples(static_cast<std::size_t>(piece * channels));
    sf_count_t got;
    while ((got = sf_readf_double(file, samples.data(), piece)) > 0) {
        take(samples.data(), static_cast<std::size_t>(got));
    }
    // The loop ends the same way at the end of the file and on a failure; the handle's error state
    // tells them apart.
    return sf_error(file) == SF_ERR_NO_ERROR;
}

SndFile WatchedWriter::open(SF_INFO& info, std::string& reason)
{
    return openSound([&] { return sf_open_virtual(&io, SFM_WRITE, &info, this); }, reason);
}

sf_count_t WatchedWriter::length(void* user)
{
    struct stat info {};
    return fstat(static_cast<WatchedWriter*>(user)->fd, &info) == 0 ? static_cast<sf_count_t>(info.st_size)
                                                                    : -1;
}

sf_count_t WatchedWriter::seek(sf_count_t offset, int whence, void* user)
{
    return static_cast<sf_count_t>(
        lseek(static_cast<WatchedWriter*>(user)->fd, static_cast<off_t>(offset), whence));
}

sf_count_t WatchedWriter::read(void* data, sf_count_t count, void* user)
{
    const ssize_t got = ::read(static_cast<WatchedWriter*>(user)->fd, data, static_cast<std::size_t>(count));
    // A failed read is passed on as zero bytes and does not set `failure`.
    return got < 0 ? 0 : static_cast<sf_count_t>(got);
}

sf_count_t WatchedWriter::write(const void* data, sf_count_t count, void* user)
{
    auto* writer = static_cast<WatchedWriter*>(user);
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count) {
        // The system may take fewer bytes than offered: if 4096 of 10000 go out, the next call
        // starts at offset 4096 with 5904 left.
        const ssize_t n = ::write(writer->fd, bytes + done, static_cast<std::size_t>(count - done));
        // Interrupted by a signal before writing anything, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is recorded as a full disk. A zero here
            // would look like success to error().
            writer->failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t WatchedWriter::tell(void* user)
{
    // Moving by 0 from the current place returns the position without changing it.
    return static_cast<sf_count_t>(lseek(static_cast<WatchedWriter*>(user)->fd, 0, SEEK_CUR));
}

} // namespace brinkwall::render
