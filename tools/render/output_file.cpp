#include "tools/render/output_file.h"

#include "tools/render/interrupt.h"
#include "tools/render/render_error.h"
#include "tools/render/standard_streams.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brinkwall::render {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errorText()
{
    return std::strerror(errno);
}

// Durable before it is visible: a crash right after the rename must not
// leave an empty file where the old one was.
void syncFolder(const std::string& folder)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

const char* kindOf(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The permission bits a new file gets: 0666 less the process's umask.
mode_t newFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A file just made (or -1) is registered for the interrupt handler to
// remove; one that cannot be is removed now, and the call fails as a name
// too long would.
int registeredOrRemoved(int fd, const char* path)
{
    if (fd >= 0 && !registerTemporary(path)) {
        close(fd);
        unlink(path);
        errno = ENAMETOOLONG;
        return -1;
    }
    return fd;
}

RenderError nameTaken(const std::string& path)
{
    return RenderError("output " + path +
                       " appeared during the render and was kept (use --force to replace it)");
}

// Which file a name (or a descriptor) holds now, told apart over time:
// device and inode, and the birth time where the file system keeps one (an
// inode number that one file frees is soon another's).
bool identify(int folder, const char* path, int flags, FileIdentity& id)
{
    struct statx x {};
    if (statx(folder, path, flags, STATX_INO | STATX_BTIME, &x) != 0) {
        return false;
    }
    id.device = makedev(x.stx_dev_major, x.stx_dev_minor);
    id.inode = x.stx_ino;
    id.born = (x.stx_mask & STATX_BTIME) != 0;
    id.bornSeconds = x.stx_btime.tv_sec;
    id.bornNanoseconds = x.stx_btime.tv_nsec;
    return true;
}

bool identify(const std::string& path, FileIdentity& id)
{
    return identify(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, id);
}

bool identify(int fd, FileIdentity& id)
{
    return identify(fd, "", AT_EMPTY_PATH, id);
}

// The files this process has put in place: on a folder that ignores case
// (exFAT and FAT drives, macOS volumes), two names can be one file, and a job
// must never replace a file it wrote itself. Device and inode tell where the
// file system keeps them stable; where it does not (FUSE exFAT numbers a
// file anew at each look), names are compared without case in a folder
// found to ignore it. Another process may replace or remove a file of ours
// at any time (two batches into one folder), so a record is believed only
// while its name still holds the very file it recorded. Commits are
// serialised through it, so "is the name free?" and "take it" are one step
// among the job's own threads.
struct WrittenFiles {
    struct Written {
        std::string path;
        FileIdentity file;
    };
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Written> byFile;
    std::map<std::string, std::string> byFoldedName; // folder/lower-case name
    std::map<std::string, bool> ignoresCase;         // by folder

    static std::string folded(const std::string& path)
    {
        std::string name = nameOf(path);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return folderOf(path) + "/" + name;
    }

    // The name this job wrote that `path` would replace, or null. A record
    // found untrue (the name now holds another file) is forgotten. Where
    // case is ignored, a name folding to one of ours is refused even when a
    // look says it is free: the look may be a cached answer.
    const std::string* clash(const std::string& path, const struct stat* present)
    {
        const auto file = present ? byFile.find({present->st_dev, present->st_ino}) : byFile.end();
        if (file != byFile.end()) {
            FileIdentity here, there;
            if (identify(path, here) && here == file->second.file && identify(file->second.path, there) &&
                there == file->second.file) {
                return &file->second.path;
            }
            byFile.erase(file);
        }
        const auto name = byFoldedName.find(folded(path));
        if (name == byFoldedName.end() || name->second == path) {
            return nullptr;
        }
        const std::string folder = folderOf(path);
        const auto known = ignoresCase.find(folder);
        const bool ignores =
            known != ignoresCase.end() ? known->second : (ignoresCase[folder] = probe(folder));
        return ignores ? &name->second : nullptr;
    }

    // Whether a folder ignores case, asked of the file system itself: a
    // stat of the other spelling of a name is answered from the kernel's
    // caches, which on FUSE may still hold a file removed under another
    // spelling, and FUSE numbers each spelling's file apart. A name no one
    // has looked up cannot be cached, and an exclusive create is decided
    // by the file system: the other spelling of a fresh marker is taken
    // only where case is ignored. When the probe cannot tell, the folder is
    // taken to ignore case: a needless refusal loses nothing.
    static bool probe(const std::string& folder)
    {
        static unsigned counter = 0;
        char name[64];
        std::snprintf(name, sizeof name, "/.brinkwall-case-%ld-%u-%lx", static_cast<long>(getpid()),
                      counter++, static_cast<unsigned long>(std::random_device()()));
        const std::string lower = folder + name;
        std::string upper = lower;
        for (auto c = upper.begin() + static_cast<std::ptrdiff_t>(folder.size()); c != upper.end(); ++c) {
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        const SignalsHeld held;
        const int made = registeredOrRemoved(
            open(lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), lower.c_str());
        if (made < 0) {
            return true;
        }
        close(made);
        bool ignores = true;
        if (registerTemporary(upper.c_str())) {
            const int other = open(upper.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (other >= 0) {
                close(other);
                unlink(upper.c_str());
                ignores = false;
            }
            unregisterTemporary(upper.c_str());
        }
        unlink(lower.c_str());
        unregisterTemporary(lower.c_str());
        return ignores;
    }

    void add(const std::string& path, const FileIdentity* made)
    {
        if (made) {
            byFile[{made->device, made->inode}] = {path, *made};
        }
        byFoldedName[folded(path)] = path;
    }

    void remove(const std::string& path)
    {
        for (auto f = byFile.begin(); f != byFile.end();) {
            f = f->second.path == path ? byFile.erase(f) : std::next(f);
        }
        byFoldedName.erase(folded(path));
    }
};

WrittenFiles& writtenFiles()
{
    static WrittenFiles files;
    return files;
}

bool sameBytesAfter(int a, int b)
{
    std::vector<char> left(1 << 16), right(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(a, left.data(), left.size(), at);
        if (n < 0) {
            return false;
        }
        std::size_t have = 0;
        while (have < static_cast<std::size_t>(n)) {
            const ssize_t m = pread(b, right.data() + have, static_cast<std::size_t>(n) - have,
                                    at + static_cast<off_t>(have));
            if (m <= 0) {
                return false;
            }
            have += static_cast<std::size_t>(m);
        }
        if (std::memcmp(left.data(), right.data(), have) != 0) {
            return false;
        }
        if (n == 0) {
            char more = 0;
            return pread(b, &more, 1, at) == 0;
        }
        at += n;
    }
}

// Copies all of `from` into `to`, every write checked, and makes it durable.
bool copyAll(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return fsync(to) == 0;
        }
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t m = write(to, buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (m < 0 && errno == EINTR) {
                continue;
            }
            if (m <= 0) {
                errno = m < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(m);
        }
        at += n;
    }
}

// The rename and link failures that mean "this file system cannot", not "no".
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EMLINK;
}

} // namespace

// Where an output to the standard output is made before it is sent.
std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? std::string(folder) : std::string("/tmp");
}

OutputFile::OutputFile(const std::string& path, bool replaceExisting)
    : finalPath(path), replace(replaceExisting), toStandardOutput(path == "-")
{
    const std::string folder = toStandardOutput ? temporaryFolder() : folderOf(path);
#ifdef O_TMPFILE
    // A file with no name until the commit gives it one: whatever kills the
    // program (kill -9, the OOM killer, a crash), nothing is left behind.
    // Its path in /proc reads it back and links it; without /proc it is not
    // used.
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        tempPath = "/proc/self/fd/" + std::to_string(fd);
        if (access(tempPath.c_str(), R_OK) == 0) {
            unnamed = true;
            return;
        }
        close(fd);
        fd = -1;
    }
#endif
    // A short name of its own, so a final name near the length limit still
    // leaves room for it.
    std::string pattern = folder + "/.brinkwall-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    {
        const SignalsHeld held;
        fd = registeredOrRemoved(mkostemp(buffer.data(), O_CLOEXEC), buffer.data());
    }
    if (fd < 0) {
        throw RenderError("cannot write into folder " + folder + ": " + errorText());
    }
    tempPath = buffer.data();
    // mkstemp makes the file private; give it the permissions a new file gets.
    fchmod(fd, newFileMode());
}

OutputFile::~OutputFile()
{
    if (fd >= 0) {
        close(fd);
    }
    if (!committed && !unnamed) {
        unlink(tempPath.c_str());
        unregisterTemporary(tempPath.c_str());
    }
}

// The finished file sent to the standard output; nothing is sent before it
// is whole and checked.
void OutputFile::sendToStandardOutput()
{
    std::vector<char> buffer(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw RenderError("cannot read the finished output back: " + errorText());
        }
        if (n == 0) {
            break;
        }
        // The program's own standard output: descriptor 1 is standard
        // error while plug-ins are loaded.
        writeAll(fileno(ownStandardOutput()), "the output to the standard output",
                 std::string(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    committed = true;
    if (!unnamed) {
        const SignalsHeld held;
        unlink(tempPath.c_str());
        unregisterTemporary(tempPath.c_str());
    }
    close(fd);
    fd = -1;
}

// The unnamed file under a hidden name of its own in the output's folder,
// for a rename over the old file; "" where the folder cannot link it.
std::string OutputFile::linkHidden()
{
    const std::string folder = folderOf(finalPath);
    for (unsigned attempt = 0;; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/.brinkwall-%ld-%u", static_cast<long>(getpid()), attempt);
        const std::string hidden = folder + name;
        if (!registerTemporary(hidden.c_str())) {
            errno = ENAMETOOLONG;
            throw RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
        }
        if (linkat(AT_FDCWD, tempPath.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return hidden;
        }
        const int error = errno;
        unregisterTemporary(hidden.c_str());
        if (error == EEXIST && attempt < 1000) {
            continue;
        }
        if (unsupported(error)) {
            return "";
        }
        errno = error;
        throw RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
    }
}

void OutputFile::commit()
{
    if (fsync(fd) != 0) {
        throw RenderError("cannot finish writing " + finalPath + ": " + errorText());
    }
    if (toStandardOutput) {
        sendToStandardOutput();
        return;
    }
    WrittenFiles& written = writtenFiles();
    const std::lock_guard<std::mutex> serialised(written.lock);
    const auto moveFailed = [&] {
        return RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
    };
    struct stat existing {};
    const bool present = lstat(finalPath.c_str(), &existing) == 0;
    if (const std::string* other = written.clash(finalPath, present ? &existing : nullptr)) {
        throw RenderError("output " + finalPath + " is the file this job already wrote as " + *other +
                          " (the folder ignores case); rename one of them");
    }
    {
        const SignalsHeld held;
        if (unnamed) {
            commitUnnamed(present ? &existing : nullptr);
        } else if (replace) {
            if (present) {
                if (!S_ISREG(existing.st_mode)) {
                    throw RenderError("output " + finalPath + " is " + kindOf(existing.st_mode) +
                                      "; only a regular file is replaced");
                }
                fchmod(fd, existing.st_mode & 07777);
                replacedSomething = true;
            }
            if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
                throw moveFailed();
            }
            moved();
        } else if (renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) ==
                   0) {
            moved();
        } else {
            if (errno == EEXIST) {
                throw nameTaken(finalPath);
            }
            if (!unsupported(errno)) {
                throw moveFailed();
            }
            // A file system without the no-replace rename: a hard link is
            // refused just the same when the name is taken.
            if (link(tempPath.c_str(), finalPath.c_str()) == 0) {
                unlink(tempPath.c_str());
                moved();
            } else if (errno == EEXIST) {
                throw nameTaken(finalPath);
            } else if (!unsupported(errno)) {
                throw moveFailed();
            }
        }
    }
    if (!committed) {
        copyIntoPlace();
    }
    const bool known = placed.inode != 0 || identify(fd, placed);
    written.add(finalPath, known ? &placed : nullptr);
    close(fd);
    fd = -1;
    syncFolder(folderOf(finalPath));
}

// linkat gives the unnamed file its name, and fails when the name is taken.
void OutputFile::commitUnnamed(const struct stat* present)
{
    const auto moveFailed = [&] {
        return RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
    };
    if (!replace) {
        if (linkat(AT_FDCWD, tempPath.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed = true;
        } else if (errno == EEXIST) {
            throw nameTaken(finalPath);
        } else if (!unsupported(errno)) {
            throw moveFailed();
        }
        return; // not linked: copied into place
    }
    if (present) {
        if (!S_ISREG(present->st_mode)) {
            throw RenderError("output " + finalPath + " is " + kindOf(present->st_mode) +
                              "; only a regular file is replaced");
        }
        fchmod(fd, present->st_mode & 07777);
    }
    std::string hidden = linkHidden();
    int copy = -1;
    if (hidden.empty()) {
        // No links here: a named copy takes its place instead.
        std::string pattern = folderOf(finalPath) + "/.brinkwall-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        copy = registeredOrRemoved(mkostemp(buffer.data(), O_CLOEXEC), buffer.data());
        if (copy < 0) {
            throw moveFailed();
        }
        hidden = buffer.data();
        fchmod(copy, present ? present->st_mode & 07777 : newFileMode());
        const bool copied = copyAll(fd, copy);
        const int error = errno;
        identify(copy, placed); // the file that takes the name is the copy
        if (!copied) {
            close(copy);
            unlink(hidden.c_str());
            unregisterTemporary(hidden.c_str());
            errno = error;
            throw moveFailed();
        }
    }
    if (std::rename(hidden.c_str(), finalPath.c_str()) != 0) {
        const int error = errno;
        if (copy >= 0) {
            close(copy);
        }
        unlink(hidden.c_str());
        unregisterTemporary(hidden.c_str());
        errno = error;
        throw moveFailed();
    }
    unregisterTemporary(hidden.c_str());
    if (copy >= 0) {
        // From here on the file to keep, and the one the job's record
        // compares with what a name holds, is the copy.
        close(fd);
        fd = copy;
    }
    replacedSomething = present != nullptr;
    committed = true;
}

void OutputFile::moved()
{
    committed = true;
    if (!unnamed) {
        unregisterTemporary(tempPath.c_str());
    }
}

// Neither the no-replace rename nor hard links (FUSE exFAT, network and
// cloud mounts): the final name is created exclusively, so it is ours or the
// commit fails, and the finished file is copied into it and compared. The
// partial copy is registered like a temporary file until it is whole, so a
// signal or a failure removes it rather than leaving half a file there.
void OutputFile::copyIntoPlace()
{
    int target = -1;
    {
        const SignalsHeld held;
        target = registeredOrRemoved(
            open(finalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode()),
            finalPath.c_str());
    }
    if (target < 0) {
        if (errno == EEXIST) {
            throw nameTaken(finalPath);
        }
        throw RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
    }
    const auto undo = [&](const std::string& why) {
        const SignalsHeld held;
        close(target);
        unlink(finalPath.c_str());
        unregisterTemporary(finalPath.c_str());
        return RenderError("cannot copy the finished file to " + finalPath + ": " + why);
    };
    if (!copyAll(fd, target)) {
        throw undo(errorText());
    }
    const int check = open(finalPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool same = check >= 0 && sameBytesAfter(fd, check);
    const std::string why = check < 0 ? errorText() : "the copy reads back different";
    if (check >= 0) {
        close(check);
    }
    if (!same) {
        throw undo(why);
    }
    const SignalsHeld held;
    unregisterTemporary(finalPath.c_str());
    if (!unnamed) {
        unlink(tempPath.c_str());
    }
    moved();
    // From here on the file to keep is the copy.
    close(fd);
    fd = target;
}

void OutputFile::withdraw()
{
    if (committed && !replacedSomething && !toStandardOutput) {
        WrittenFiles& written = writtenFiles();
        const std::lock_guard<std::mutex> lock(written.lock);
        written.remove(finalPath);
        // Only while the name still holds our file: another process may
        // have put its own there since.
        FileIdentity now;
        const bool known = placed.device != 0 || placed.inode != 0;
        if (!known || (identify(finalPath, now) && now == placed)) {
            unlink(finalPath.c_str());
        }
        committed = false;
    }
}

void checkOutputPath(const std::string& path, bool replaceExisting)
{
    if (path == "-") {
        return; // the standard output, whatever it is
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        // Nothing there yet, or a folder still to be made; anything else
        // (a name too long, a folder we may not enter) fails now, not
        // after the render.
        if (errno == ENOENT) {
            return;
        }
        throw RenderError("cannot write " + path + ": " + errorText());
    }
    if (S_ISDIR(info.st_mode)) {
        throw RenderError("output " + path + " is a folder; give a file name");
    }
    if (!S_ISREG(info.st_mode)) {
        throw RenderError("output " + path + " is " + kindOf(info.st_mode) + "; refusing to replace it");
    }
    if (!replaceExisting) {
        throw RenderError("output " + path + " already exists (use --force to replace it)");
    }
}

namespace {

std::string resolvedPath(const std::string& path)
{
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    // Not there yet: the resolved folder and the name.
    const std::string name = nameOf(path);
    if (char* folder = realpath(folderOf(path).c_str(), nullptr)) {
        std::string out = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") + name;
        std::free(folder);
        return out;
    }
    return path;
}

} // namespace

std::size_t JobPaths::InodeHash::operator()(const std::pair<dev_t, ino_t>& id) const
{
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.first) * 0x9E3779B97F4A7C15ull ^
                                           static_cast<unsigned long long>(id.second));
}

JobPaths::Identity JobPaths::identify(const std::string& path)
{
    Identity id;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.file = {info.st_dev, info.st_ino};
    }
    id.resolved = resolvedPath(path);
    return id;
}

// Two existing files are one when their device and inode are; otherwise
// their resolved paths decide.
int JobPaths::find(const Identity& id) const
{
    if (id.exists) {
        const auto file = byFile.find(id.file);
        if (file != byFile.end()) {
            return file->second;
        }
        const auto missing = missingByPath.find(id.resolved);
        return missing != missingByPath.end() ? missing->second : -1;
    }
    const auto existing = existingByPath.find(id.resolved);
    if (existing != existingByPath.end()) {
        return existing->second;
    }
    const auto missing = missingByPath.find(id.resolved);
    return missing != missingByPath.end() ? missing->second : -1;
}

int JobPaths::add(const JobPath& path, const Identity& id)
{
    const int same = find(id);
    if (same >= 0 && (path.written || added[static_cast<std::size_t>(same)].written)) {
        const JobPath& earlier = added[static_cast<std::size_t>(same)];
        const JobPath& w = path.written ? path : earlier;
        const JobPath& other = path.written ? earlier : path;
        throw RenderError(std::string(w.what) + " " + w.path + " is the " + other.what + " file" +
                          (w.path == other.path ? "" : " " + other.path) + "; choose another name");
    }
    const int index = static_cast<int>(added.size());
    added.push_back(path);
    if (same < 0) {
        if (id.exists) {
            byFile.emplace(id.file, index);
            existingByPath.emplace(id.resolved, index);
        } else {
            missingByPath.emplace(id.resolved, index);
        }
    }
    return index;
}

void writeAll(int fd, const std::string& name, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw RenderError("cannot write " + name + ": " + std::strerror(written < 0 ? errno : ENOSPC));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace brinkwall::render
