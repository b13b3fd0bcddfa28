// Coverage-guided fuzzing of the renderer's file readers: the input is a
// file. Each container's chunk walk (RIFF, RF64, W64, AIFF, CAF, AU) reads
// it from a heap buffer of exactly its size, so a read past either end is
// the sanitizer's to see; then the file is read as a render reads its
// input, from a regular file and through a pipe: libsndfile's open, the
// length its header declares, every frame in pieces, and the truncation
// check. Besides the sanitizers, the declared length must make sense for
// the bytes it came from. A walk that never ends is a timeout
// (scripts/run-tests gives it 30 s).
//   build/fuzz/bin/render_readers_fuzzer -timeout=30 -max_total_time=3600 build/fuzz/render-corpus
//   tests/fuzz/render-corpus
#include "tools/render/declared_length.h"
#include "tools/render/render_error.h"
#include "tools/render/sound_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brinkwall::render;

// Reading stops here: a few bytes of some codings decode to hours of audio.
constexpr std::int64_t mostFrames = std::int64_t{1} << 20;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "render_readers_fuzzer: %s\n", what);
        std::abort();
    }
}

void walkEveryContainer(const std::uint8_t* data, std::size_t size)
{
    const int containers[] = {SF_FORMAT_WAV,  SF_FORMAT_WAVEX, SF_FORMAT_RF64, SF_FORMAT_W64,
                              SF_FORMAT_AIFF, SF_FORMAT_CAF,   SF_FORMAT_AU};
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
    std::memcpy(exact.get(), data, size);
    for (const int container : containers) {
        for (const int frameBytes : {0, 1, 4, 6}) {
            const DeclaredLength d =
                declaredLength(exact.get(), size, container | SF_FORMAT_PCM_16, frameBytes);
            require(d.frames >= 0, "a negative frame count");
            require(d.kind != DeclaredLength::Kind::frames || frameBytes > 0,
                    "frames from a coding of no size");
            require(d.dataOffset >= -1, "a data offset before the file");
            // A walk finds its data chunk's header within the bytes (CAF's
            // audio follows a 4-byte edit count; AIFF's offset and AU's come
            // from a field and may point anywhere).
            if (container != SF_FORMAT_AIFF && container != SF_FORMAT_AU) {
                const std::size_t slack = container == SF_FORMAT_CAF ? 4 : 0;
                require(d.dataOffset <= static_cast<std::int64_t>(size + slack),
                        "a data chunk beyond the bytes");
            }
            require(d.ambiguousBytes == 0 || container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX,
                    "a near-2 GiB length outside RIFF");
        }
    }
}

// False for a chunked header (RIFF, RF64, AIFF, CAF) whose walk does not
// reach its data chunk within the bytes given.
bool dataWithinTheBytes(const std::uint8_t* data, std::size_t size)
{
    const auto starts = [&](const char* tag) { return size >= 4 && std::memcmp(data, tag, 4) == 0; };
    int container = 0;
    if (starts("RIFF") || starts("RIFX")) {
        container = SF_FORMAT_WAV;
    } else if (starts("RF64")) {
        container = SF_FORMAT_RF64;
    } else if (starts("FORM")) {
        container = SF_FORMAT_AIFF;
    } else if (starts("caff")) {
        container = SF_FORMAT_CAF;
    } else {
        return true;
    }
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
    std::memcpy(exact.get(), data, size);
    return declaredLength(exact.get(), size, container | SF_FORMAT_PCM_16, 2).dataOffset >= 0;
}

// As renderFile reads its input: libsndfile gets a duplicate of the
// descriptor (it closes what it is given), the length checks the original.
void readAsARender(int fd)
{
    const int soundFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (soundFd < 0) {
        return;
    }
    SF_INFO info{};
    std::string reason;
    const SndFile in = openSound([&] { return sf_open_fd(soundFd, SFM_READ, &info, SF_TRUE); }, reason);
    if (!in || (info.channels != 1 && info.channels != 2) || info.samplerate <= 0) {
        return;
    }
    const InputLength length = inputLength(fd, info.frames, info.format, info.channels);
    require(length.declared.frames >= 0, "a negative frame count from the file");
    // A piece at a time, as the render reads.
    std::vector<double> piece(512 * static_cast<std::size_t>(info.channels));
    std::int64_t framesRead = 0;
    sf_count_t got;
    while (framesRead <= mostFrames && (got = sf_readf_double(in.get(), piece.data(), 512)) > 0) {
        framesRead += got;
    }
    if (framesRead <= mostFrames) {
        try {
            checkWholeInputRead("input", fd, length, framesRead);
        } catch (const RenderError&) {
        }
    }
}

} // namespace

// libvorbis, under libsndfile, keeps a little memory when an Ogg file fails
// to open; that is theirs, not a fault of the renderer's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\n";
}

// libsndfile decodes MPEG audio through libmpg123, and on a raw MPEG frame of
// a few bytes read through a pipe its own code reads past a heap buffer
// (this fuzzer's first find: render-regressions/libsndfile-mpeg-overflow.mp3).
// That is libsndfile's to mend; here it gets no MPEG decoder (this
// definition stands in for libmpg123's), so the fuzzer keeps finding faults
// of the renderer's own.
extern "C" __attribute__((visibility("default"))) void* mpg123_new(const char*, int* error)
{
    if (error) {
        *error = 1;
    }
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    walkEveryContainer(data, size);

    const int file = memfd_create("input", MFD_CLOEXEC);
    if (file >= 0) {
        if (size == 0 || write(file, data, size) == static_cast<ssize_t>(size)) {
            readAsARender(file);
        }
        close(file);
    }
    // A pipe holds 64 KiB unread; larger inputs are files only. libsndfile
    // reads some W64 headers through a pipe for ever, waiting at the end of
    // the input (render-regressions/libsndfile-w64-through-a-pipe-hangs.w64),
    // which is its to mend, so W64 goes through files only. Through a pipe it
    // also reads a chunk before the audio into memory whatever size the
    // chunk claims, growing without bound at the end of the input (gigabytes
    // for 90 bytes: render-regressions/libsndfile-huge-chunk-through-a-pipe.wav),
    // so a header whose walk cannot reach its data within the bytes goes
    // through a file alone.
    const bool w64 = size >= 4 && std::memcmp(data, "riff", 4) == 0;
    int ends[2];
    if (size <= 60000 && !w64 && dataWithinTheBytes(data, size) && pipe2(ends, O_CLOEXEC) == 0) {
        const bool written = size == 0 || write(ends[1], data, size) == static_cast<ssize_t>(size);
        close(ends[1]);
        if (written) {
            readAsARender(ends[0]);
        }
        close(ends[0]);
    }
    return 0;
}
