/*
 * Finds how many frames an input's header promises and checks, once reading is over, that as many
 * were read. For a regular file the header bytes are parsed here, by a walker chosen from the
 * libsndfile format; for a pipe, or where the parse gives no answer, libsndfile's own frame count
 * is used. The result is a frame count, a mark that the length is a streaming placeholder, or
 * unknown. inputLength must come first, as checkWholeInputRead works from its result.
 */
#include "tools/render/declared_length.h"

#include "tools/render/render_error.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brinkwall::render {

namespace {

// Starts from the last byte, which is the most significant: the bytes 01 02 give 0x0201, where
// big() gives 0x0102.
std::uint64_t little(const unsigned char* p, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::uint64_t big(const unsigned char* p, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

bool is(const unsigned char* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// With a slack of 1, the only value matched at the top of the 32-bit range is 0xFFFFFFFF itself.
bool placeholder32(std::uint64_t bytes)
{
    return streamingPlaceholder(bytes, 1);
}

bool placeholder64(std::uint64_t bytes)
{
    return bytes == 0 || bytes >= (std::uint64_t{1} << 62);
}

// A partial last frame is dropped: 1003 bytes at 4 per frame give 250 frames. With an unknown
// frame size (0) and no placeholder, only the offset is filled in.
DeclaredLength fromBytes(std::uint64_t bytes, bool streamed, std::int64_t offset, int frameBytes)
{
    DeclaredLength d;
    d.dataOffset = offset;
    if (streamed) {
        d.kind = DeclaredLength::Kind::streamed;
    } else if (frameBytes > 0) {
        // Held at the largest count rather than wrapped to a negative one.
        const std::uint64_t frames = bytes / static_cast<std::uint64_t>(frameBytes);
        d.kind = DeclaredLength::Kind::frames;
        d.frames = static_cast<std::int64_t>(std::min<std::uint64_t>(frames, INT64_MAX));
    }
    return d;
}

// Where the chunk `step` bytes after the one at `at` starts, or `size` (which
// ends the walk) when that is not within the bytes read: a size field of any
// value moves every walk forward, never round in a circle or out of the
// buffer. `at` is at most `size`.
std::size_t after(std::size_t at, std::uint64_t step, std::size_t size)
{
    // Compared with the room left rather than by adding to `at`, which a huge step could wrap.
    return step > 0 && step <= size - at ? at + static_cast<std::size_t>(step) : size;
}

// Chunks start at 12, after the id, the size and the form type. The unsigned `size - at` needs
// size to be at least 12, which declaredLength ensures.
DeclaredLength riff(const unsigned char* b, std::size_t size, int frameBytes, bool rf64)
{
    std::uint64_t rf64Data = 0;
    bool haveRf64Data = false;
    for (std::size_t at = 12; size - at >= 8;) {
        const std::uint64_t length = little(b + at + 4, 4);
        if (is(b + at, "ds64") && size - at >= 24) {
            // The body of ds64 opens with the 8-byte size of the whole file; the data size follows
            // it, 16 bytes from the chunk's start.
            rf64Data = little(b + at + 16, 8);
            haveRf64Data = true;
        }
        if (is(b + at, "data")) {
            const auto offset = static_cast<std::int64_t>(at + 8);
            // In RF64 the 32-bit length of the data chunk is not consulted; the count comes from a
            // ds64 chunk that must precede it.
            if (rf64) {
                return haveRf64Data ? fromBytes(rf64Data, placeholder64(rf64Data), offset, frameBytes)
                                    : DeclaredLength{};
            }
            DeclaredLength d = fromBytes(length, placeholder32(length), offset, frameBytes);
            // Lengths in this range are used as placeholders but can also be real, near 2 GiB. The
            // value is kept so that sizeAgrees can settle it against the file's size.
            if (d.kind == DeclaredLength::Kind::streamed && length >= 0x7F000000u && length <= 0x80000000u) {
                d.ambiguousBytes = length;
            }
            return d;
        }
        // Chunks are padded to an even length: one of 5 bytes is stepped over as 8 + 5 + 1 = 14.
        at = after(at, 8 + length + (length & 1), size);
    }
    return {};
}

DeclaredLength wave64(const unsigned char* b, std::size_t size, int frameBytes)
{
    // Chunks: a 16-byte GUID whose first four bytes name it, then a 64-bit
    // size that counts the 24-byte chunk header, padded to 8 bytes.
    for (std::size_t at = 40; at <= size && size - at >= 24;) {
        const std::uint64_t length = little(b + at + 16, 8);
        if (is(b + at, "data")) {
            // The size includes its own 24-byte header, so a smaller one cannot be real and is
            // taken as no length given.
            const bool streamed = placeholder64(length) || length < 24;
            return fromBytes(streamed ? 0 : length - 24, streamed, static_cast<std::int64_t>(at + 24),
                             frameBytes);
        }
        if (length < 24) {
            return {};
        }
        // Rounded up only once it is known to fit, so it cannot wrap to 0.
        at = after(at, length > size ? length : (length + 7) & ~std::uint64_t{7}, size);
    }
    return {};
}

// The frame count is in COMM and the audio position in SSND, so both are gathered before deciding.
// The walk stops at SSND; if no COMM came before it, only the offset is returned.
DeclaredLength aiff(const unsigned char* b, std::size_t size, int frameBytes)
{
    std::uint64_t frames = 0;
    bool haveFrames = false;
    std::int64_t offset = -1;
    for (std::size_t at = 12; size - at >= 8;) {
        const std::uint64_t length = big(b + at + 4, 4);
        if (is(b + at, "COMM") && size - at >= 14) {
            frames = big(b + at + 10, 4);
            haveFrames = true;
        }
        if (is(b + at, "SSND") && size - at >= 16) {
            // The audio begins after the 8-byte header, two 4-byte fields and as many bytes as the
            // first of those fields says.
            offset = static_cast<std::int64_t>(at + 16 + big(b + at + 8, 4));
            break;
        }
        at = after(at, 8 + length + (length & 1), size);
    }
    if (!haveFrames || frameBytes <= 0) {
        DeclaredLength d;
        d.dataOffset = offset;
        return d;
    }
    // A 32-bit count times a frame size cannot overflow 64 bits. The product is tested as well as
    // the count, since a placeholder may have been written as a byte length.
    const std::uint64_t bytes = frames * static_cast<std::uint64_t>(frameBytes);
    return fromBytes(bytes, placeholder32(bytes) || frames == 0xFFFFFFFFu, offset, frameBytes);
}

DeclaredLength caf(const unsigned char* b, std::size_t size, int frameBytes)
{
    for (std::size_t at = 8; size - at >= 12;) {
        const std::uint64_t length = big(b + at + 4, 8);
        if (is(b + at, "data")) {
            // The data chunk opens with a 4-byte edit count; -1 means "to the end".
            const bool streamed = length == ~std::uint64_t{0} || length < 4;
            return fromBytes(streamed ? 0 : length - 4, streamed, static_cast<std::int64_t>(at + 16),
                             frameBytes);
        }
        // Also keeps 12 + length below from wrapping, as lengths of 2^62 and more end the walk
        // here.
        if (placeholder64(length)) {
            return {};
        }
        at = after(at, 12 + length, size);
    }
    return {};
}

DeclaredLength au(const unsigned char* b, std::size_t size, int frameBytes)
{
    if (size < 12) {
        return {};
    }
    const std::uint64_t bytes = big(b + 8, 4);
    // Only 0xFFFFFFFF marks an unknown length here; 0 is a real count of no frames.
    return fromBytes(bytes, bytes == 0xFFFFFFFFu, static_cast<std::int64_t>(big(b + 4, 4)), frameBytes);
}

// The first bytes of a regular file, where every header we read lives.
std::vector<unsigned char> headerBytes(int fd)
{
    std::vector<unsigned char> bytes(256 * 1024);
    std::size_t have = 0;
    while (have < bytes.size()) {
        // pread leaves the descriptor's position alone, so a reader sharing it is not disturbed.
        const ssize_t n = pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On end of file or an error, the bytes read so far are kept and parsed.
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

// A data chunk of an ambiguous length is real when the file holds it whole
// and ends with it or with a chunk that fits: a stream cut short, whose
// header still has its placeholder, does neither.
bool sizeAgrees(int fd, const InputLength& length)
{
    const DeclaredLength& d = length.declared;
    if (d.ambiguousBytes == 0 || d.dataOffset < 0) {
        return false;
    }
    // With data at 44 and a length of 0x7F000000 (2130706432), the file must be exactly 2130706476
    // bytes, or have a further chunk starting there.
    const auto end = static_cast<std::uint64_t>(d.dataOffset) + d.ambiguousBytes + (d.ambiguousBytes & 1);
    const auto size = static_cast<std::uint64_t>(length.fileSize);
    if (end == size) {
        return true;
    }
    unsigned char chunk[8];
    if (end + 8 > size || pread(fd, chunk, 8, static_cast<off_t>(end)) != 8) {
        return false;
    }
    // A chunk id is four printable ASCII characters; audio bytes found here instead will often
    // fail this.
    for (int i = 0; i < 4; ++i) {
        if (chunk[i] < 0x20 || chunk[i] > 0x7E) {
            return false;
        }
    }
    return end + 8 + little(chunk + 4, 4) <= size;
}

} // namespace

InputLength inputLength(int fd, std::int64_t libraryFrames, int format, int channels)
{
    InputLength length;
    struct stat status {};
    length.regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    length.fileSize = static_cast<std::int64_t>(status.st_size);
    // 0 for encodings without a fixed sample size, which turns off the checks that count in bytes.
    length.frameBytes = sampleBytes(format) * channels;
    if (length.regular) {
        const std::vector<unsigned char> bytes = headerBytes(fd);
        length.declared = declaredLength(bytes.data(), bytes.size(), format, length.frameBytes);
        // The file bears the ambiguous length out, so the streamed mark is replaced by a real
        // count.
        if (sizeAgrees(fd, length) && length.frameBytes > 0) {
            length.declared.kind = DeclaredLength::Kind::frames;
            length.declared.frames = static_cast<std::int64_t>(length.declared.ambiguousBytes /
                                                               static_cast<std::uint64_t>(length.frameBytes));
        }
    }
    if (length.declared.kind != DeclaredLength::Kind::unknown) {
        return length;
    }
    // Read through a pipe, libsndfile's count is the header's; where we do
    // not read the header, it is libsndfile's own.
    const std::int64_t frames = libraryFrames;
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(length.frameBytes);
    const bool placeholder =
        frames >= (std::int64_t{1} << 40) ||
        (!length.regular && length.frameBytes > 0 && streamingPlaceholder(bytes, length.frameBytes));
    // A count of zero or less that is no placeholder leaves the kind unknown, and then
    // checkWholeInputRead raises no error.
    if (placeholder) {
        length.declared.kind = DeclaredLength::Kind::streamed;
    } else if (frames > 0) {
        length.declared.kind = DeclaredLength::Kind::frames;
        length.declared.frames = frames;
    }
    return length;
}

// Call it after the last read: on a pipe of unknown length it consumes a byte to see whether data
// remains.
void checkWholeInputRead(const std::string& name, int fd, const InputLength& length, std::int64_t framesRead)
{
    const DeclaredLength& d = length.declared;
    if (d.kind == DeclaredLength::Kind::frames && framesRead < d.frames) {
        // libsndfile reads some whole files short through a pipe.
        throw RenderError(
            "input " + name + " is truncated or damaged" +
            (length.regular ? "" : ", or its format cannot be read whole through a pipe (CAF, RF64)") +
            ": its header promises " + std::to_string(d.frames) + " frames, but only " +
            std::to_string(framesRead) + " could be read" + (length.regular ? "" : "; give it as a file"));
    }
    if (d.kind != DeclaredLength::Kind::streamed) {
        return;
    }
    // No length in the header: the audio runs to the end of the file.
    if (length.regular && d.dataOffset >= 0 && length.frameBytes > 0) {
        // Rounded down, so a partial frame at the end of the file is not reported as missing.
        const std::int64_t held = (length.fileSize - d.dataOffset) / length.frameBytes;
        if (framesRead < held) {
            throw RenderError("input " + name + " is damaged: its header gives no length, and only " +
                              std::to_string(framesRead) + " of the " + std::to_string(held) +
                              " frames it holds could be read");
        }
    } else if (!length.regular) {
        char more = 0;
        ssize_t n;
        while ((n = read(fd, &more, 1)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            throw RenderError("input " + name + " is damaged: reading stopped after " +
                              std::to_string(framesRead) + " frames, but more data follows");
        }
    }
}

bool streamingPlaceholder(std::uint64_t bytes, int frameBytes)
{
    const auto slack = static_cast<std::uint64_t>(frameBytes > 0 ? frameBytes : 1);
    // The slack allows for a length already rounded down to whole frames: 0xFFFFFFFF at 4 bytes
    // per frame becomes 4294967292, and adding 4 takes it past the 32-bit limit again.
    return bytes == 0 || (bytes <= 0xFFFFFFFFu && bytes + slack > 0xFFFFFFFFu) ||
           (bytes >= 0x7F000000u && bytes <= 0x80000000u);
}

int sampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

DeclaredLength declaredLength(const unsigned char* bytes, std::size_t size, int format, int frameBytes)
{
    // The walkers rely on this minimum for their unsigned subtractions and for reading the leading
    // id.
    if (size < 16) {
        return {};
    }
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        // The id must match what libsndfile reported; a big-endian RIFX file, for one, is not
        // parsed here.
        return is(bytes, "RIFF") ? riff(bytes, size, frameBytes, false) : DeclaredLength{};
    case SF_FORMAT_RF64:
        return is(bytes, "RF64") || is(bytes, "BW64") ? riff(bytes, size, frameBytes, true)
                                                      : DeclaredLength{};
    case SF_FORMAT_W64:
        return is(bytes, "riff") ? wave64(bytes, size, frameBytes) : DeclaredLength{};
    case SF_FORMAT_AIFF:
        return is(bytes, "FORM") ? aiff(bytes, size, frameBytes) : DeclaredLength{};
    case SF_FORMAT_CAF:
        return is(bytes, "caff") ? caf(bytes, size, frameBytes) : DeclaredLength{};
    case SF_FORMAT_AU:
        return is(bytes, ".snd") ? au(bytes, size, frameBytes) : DeclaredLength{};
    default:
        return {};
    }
}

} // namespace brinkwall::render
