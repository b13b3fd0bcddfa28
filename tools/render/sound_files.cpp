/*
 * Turns the names a user gives for an output into a libsndfile format, and opens, reads and
 * encodes sound files. The extension or --format picks a row of `kinds`, --subtype is looked up in
 * `subtypes`, and outputFormat joins them with the input's own format once that is known. Callers
 * get references and pointers into `kinds`, so a row's address is its identity. An encoder's bytes
 * pass through WatchedWriter's callbacks, which keep the errno of a failed write for the caller to
 * ask for.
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

// Every output the renderer writes, by the names sox and ffmpeg know them by.
const OutputKind kinds[] = {
    {"wav", "wav wave", SF_FORMAT_WAV, SF_FORMAT_FLOAT, false},
    {"aiff", "aiff aif aifc", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, false},
    {"flac", "flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, false},
    {"ogg", "ogg oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true},
    {"opus", "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true},
    {"mp3", "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, true},
    {"caf", "caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT, false},
    {"w64", "w64", SF_FORMAT_W64, SF_FORMAT_FLOAT, false},
    {"rf64", "rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT, false},
    {"au", "au snd", SF_FORMAT_AU, SF_FORMAT_FLOAT, false},
};
const NamedCode subtypes[] = {{"pcm16", SF_FORMAT_PCM_16},  {"pcm24", SF_FORMAT_PCM_24},
                              {"pcm32", SF_FORMAT_PCM_32},  {"float", SF_FORMAT_FLOAT},
                              {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS},
                              {"opus", SF_FORMAT_OPUS},     {"mp3", SF_FORMAT_MPEG_LAYER_III}};

std::string knownKinds()
{
    std::string known;
    for (const OutputKind& kind : kinds) {
        known += std::string(known.empty() ? "" : ", ") + kind.name;
    }
    return known;
}

std::string lowerCase(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

// The extension of the last name in `path` ("" for none).
std::string extensionOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // No extension for a dot in a directory name (takes.v2/mix), a dot at the end (mix.) or one
    // that starts the name (.wav, dir/.wav); dir/Mix.WAV gives wav.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return "";
    }
    return lowerCase(path.substr(dot + 1));
}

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

// The callback runs with the lock held, so it must not call openSound itself: the mutex is not
// recursive. `reason` is emptied on success.
SndFile openSound(const std::function<SNDFILE*()>& open, std::string& reason)
{
    const std::lock_guard<std::mutex> lock(openLock);
    SndFile file(open());
    reason = file ? "" : sf_strerror(nullptr);
    return file;
}

const OutputKind& outputKindNamed(const std::string& name)
{
    for (const OutputKind& kind : kinds) {
        if (lowerCase(name) == kind.name) {
            return kind;
        }
    }
    throw RenderError("unknown format '" + name + "' (known: " + knownKinds() + ")");
}

const OutputKind* outputKindOfName(const std::string& path)
{
    const std::string extension = extensionOf(path);
    if (extension.empty()) {
        return nullptr;
    }
    for (const OutputKind& kind : kinds) {
        // Spaces on both sides make the search match a whole entry: in aiff's list "aif" is found
        // but "ai" is not, though each name there begins with it.
        const std::string names = std::string(" ") + kind.extensions + " ";
        if (names.find(" " + extension + " ") != std::string::npos) {
            return &kind;
        }
    }
    return nullptr;
}

const OutputKind& outputKindFor(const std::string& path, const std::string& format)
{
    const OutputKind* named = outputKindOfName(path);
    if (format.empty()) {
        if (!named) {
            throw RenderError("cannot tell the format of " + path +
                              " from its name; give it a known extension or --format (" + knownKinds() + ")");
        }
        return *named;
    }
    const OutputKind& chosen = outputKindNamed(format);
    // Both come from the same table, so comparing addresses compares rows. out.ogg with --format
    // opus is refused although both use the Ogg container, while out.xyz with --format wav passes,
    // as its name says nothing.
    if (named && named != &chosen) {
        throw RenderError("output " + path + " is named as " + named->name + " but --format says " +
                          chosen.name + "; make them agree");
    }
    return chosen;
}

int subtypeCode(const std::string& name)
{
    return lookUp(subtypes, sizeof subtypes / sizeof subtypes[0], name, "subtype");
}

namespace {

// Whether `major | subtype` can be written at all: 2 channels at 48 kHz, a
// layout and rate every container takes.
bool fits(int major, int subtype, int channels = 2, int sampleRate = 48000)
{
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = sampleRate;
    probe.format = major | subtype;
    return sf_format_check(&probe) != 0;
}

// Whatever is not named here counts as lossy, because lossySubtype is the negation of this.
bool losslessSubtype(int subtype)
{
    return integerSubtype(subtype) || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

} // namespace

void checkSubtypeFits(const OutputKind& kind, const std::string& subtype)
{
    if (subtype.empty()) {
        return;
    }
    const int code = subtypeCode(subtype);
    // A lossy kind takes its one encoding, so vorbis into opus output is refused even though the
    // container could hold it. For the rest libsndfile decides: flac takes pcm16 but not float.
    if (kind.lossy ? code != kind.usualSubtype : !fits(kind.container, code)) {
        throw RenderError("--subtype " + subtype + " cannot go into " + kind.name + " output");
    }
}

int outputFormat(const std::string& asked, const std::string& output, const OutputKind& kind,
                 const SF_INFO& inputInfo)
{
    const int inputSubtype = inputInfo.format & SF_FORMAT_SUBMASK;
    int subtype = kind.usualSubtype;
    // A 16-bit input going to flac stays 16-bit; a float one gets flac's usual 24-bit, since FLAC
    // holds no float; an MP3 one going to wav gets float, as its own encoding is lossy.
    if (!asked.empty()) {
        subtype = subtypeCode(asked);
    } else if (!kind.lossy && losslessSubtype(inputSubtype) && fits(kind.container, inputSubtype)) {
        subtype = inputSubtype;
    }
    if (!fits(kind.container, subtype)) {
        throw RenderError("cannot write " + output + ": the format and subtype do not go together");
    }
    // The pair itself has passed by now, so a failure here comes from this input's channels or
    // rate, such as 44100 Hz into Opus.
    if (!fits(kind.container, subtype, inputInfo.channels, inputInfo.samplerate)) {
        throw RenderError("cannot write " + output + " as " + kind.name + " at " +
                          std::to_string(inputInfo.samplerate) + " Hz" +
                          (subtype == SF_FORMAT_OPUS ? " (Opus holds 8, 12, 16, 24 or 48 kHz)" : ""));
    }
    return kind.container | subtype;
}

bool integerSubtype(int subtype)
{
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 ||
           subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32;
}

bool lossySubtype(int subtype)
{
    return !losslessSubtype(subtype);
}

void setEncoderQuality(SNDFILE* file, int subtype, double quality)
{
    if (!lossySubtype(subtype)) {
        return;
    }
    // The mode comes first because it decides how the level set below is read: under variable bit
    // rate, 0.2 becomes lame's -V 2.
    if (subtype == SF_FORMAT_MPEG_LAYER_III) {
        int mode = SF_BITRATE_MODE_VARIABLE;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    // Transparent by default: lame -V 2, oggenc -q 8, Opus at about
    // 160 kbit/s (its scale on libsndfile runs 6 to 510 kbit/s).
    const double chosen = quality >= 0.0 ? quality : subtype == SF_FORMAT_OPUS ? 3.0 : 8.0;
    // libsndfile's scale runs the other way: 0 is the best.
    double level = 1.0 - chosen / 10.0;
    // Quality 8 gives 0.2 and 10 gives 0; the Opus default of 3 gives 0.7, which is 6 + 0.3 x 504,
    // about 157 kbit/s.
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
}

bool readPieces(SNDFILE* file, int channels, const std::function<void(const double*, std::size_t)>& take)
{
    constexpr sf_count_t piece = 8192;
    // One buffer serves every piece, 16384 doubles for stereo, so `take` must use or copy the
    // samples before it returns.
    std::vector<double> samples(static_cast<std::size_t>(piece * channels));
    sf_count_t got;
    while ((got = sf_readf_double(file, samples.data(), piece)) > 0) {
        take(samples.data(), static_cast<std::size_t>(got));
    }
    // A read of 0 frames ends the loop both at the end of the file and on an error; the file's
    // error state tells them apart.
    return sf_error(file) == SF_ERR_NO_ERROR;
}

SndFile WatchedWriter::open(SF_INFO& info, std::string& reason)
{
    // `this` is the callbacks' user pointer, so the writer must stay at its address and outlive
    // the returned handle. Closing that handle can still write, so error() is final only after the
    // close.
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
    return got < 0 ? 0 : static_cast<sf_count_t>(got);
}

sf_count_t WatchedWriter::write(const void* data, sf_count_t count, void* user)
{
    auto* writer = static_cast<WatchedWriter*>(user);
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    // A write may take only part: if 6000 of 10000 bytes go out, the next pass sends 4000 from
    // offset 6000.
    while (done < count) {
        const ssize_t n = ::write(writer->fd, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so ENOSPC stands in; otherwise `failure` could
            // stay 0 and read as success. Later writes that succeed do not clear it, and the short
            // count returned tells libsndfile too.
            writer->failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t WatchedWriter::tell(void* user)
{
    return static_cast<sf_count_t>(lseek(static_cast<WatchedWriter*>(user)->fd, 0, SEEK_CUR));
}

} // namespace brinkwall::render
