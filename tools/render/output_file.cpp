#include "tools/render/output_file.h"

#include "tools/render/interrupt.h"
#include "tools/render/renderer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

} // namespace

OutputFile::OutputFile(const std::string& path, bool replaceExisting)
    : finalPath(path), replace(replaceExisting)
{
    const std::string folder = folderOf(path);
    // A short name of its own, so a final name near the length limit still
    // leaves room for it.
    std::string pattern = folder + "/.brinkwall-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    {
        const SignalsHeld held;
        fd = mkostemp(buffer.data(), O_CLOEXEC);
        if (fd >= 0 && !registerTemporary(buffer.data())) {
            close(fd);
            unlink(buffer.data());
            fd = -1;
            errno = ENAMETOOLONG;
        }
    }
    if (fd < 0) {
        throw RenderError("cannot write into folder " + folder + ": " + errorText());
    }
    tempPath = buffer.data();
    // mkstemp makes the file private; give it the permissions a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

OutputFile::~OutputFile()
{
    if (fd >= 0) {
        close(fd);
    }
    if (!committed) {
        unlink(tempPath.c_str());
        unregisterTemporary(tempPath.c_str());
    }
}

void OutputFile::commit()
{
    if (fsync(fd) != 0) {
        throw RenderError("cannot finish writing " + finalPath + ": " + errorText());
    }
    const SignalsHeld held;
    const auto nameTaken = [&] {
        return RenderError("output " + finalPath +
                           " appeared during the render and was kept (use --force to replace it)");
    };
    const auto moveFailed = [&] {
        return RenderError("cannot move the finished file to " + finalPath + ": " + errorText());
    };
    if (replace) {
        struct stat existing {};
        if (lstat(finalPath.c_str(), &existing) == 0) {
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
    } else if (renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            throw nameTaken();
        }
        if (errno != EINVAL && errno != ENOSYS) {
            throw moveFailed();
        }
        // A file system without the no-replace rename: a hard link is
        // refused just the same when the name is taken.
        if (link(tempPath.c_str(), finalPath.c_str()) != 0) {
            if (errno == EEXIST) {
                throw nameTaken();
            }
            throw moveFailed();
        }
        unlink(tempPath.c_str());
    }
    committed = true;
    unregisterTemporary(tempPath.c_str());
    close(fd);
    fd = -1;
    syncFolder(folderOf(finalPath));
}

void OutputFile::withdraw()
{
    if (committed && !replacedSomething) {
        unlink(finalPath.c_str());
        committed = false;
    }
}

void checkOutputPath(const std::string& path, bool replaceExisting)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return; // nothing there yet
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

struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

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

Identity identify(const std::string& path)
{
    Identity id;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    id.resolved = resolvedPath(path);
    return id;
}

bool sameFile(const Identity& a, const Identity& b)
{
    if (a.exists && b.exists) {
        return a.device == b.device && a.inode == b.inode;
    }
    return a.resolved == b.resolved;
}

} // namespace

void checkDistinct(const JobPath* paths, int count)
{
    std::vector<Identity> ids;
    for (int k = 0; k < count; ++k) {
        ids.push_back(identify(paths[k].path));
    }
    for (int a = 0; a < count; ++a) {
        for (int b = a + 1; b < count; ++b) {
            if ((paths[a].written || paths[b].written) &&
                sameFile(ids[static_cast<std::size_t>(a)], ids[static_cast<std::size_t>(b)])) {
                const JobPath& w = paths[b].written ? paths[b] : paths[a];
                const JobPath& other = paths[b].written ? paths[a] : paths[b];
                throw RenderError(std::string(w.what) + " " + w.path + " is the " + other.what + " file" +
                                  (w.path == other.path ? "" : " " + other.path) + "; choose another name");
            }
        }
    }
}

} // namespace brinkwall::render
