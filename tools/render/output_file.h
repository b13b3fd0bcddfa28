#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brinkwall::render {

// One file, told apart from any other that has had or will have its inode
// number: the birth time joins device and inode where the file system keeps
// one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool born = false;
    long long bornSeconds = 0;
    unsigned bornNanoseconds = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode &&
               (!born || !other.born ||
                (bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds));
    }
};

// A file that appears under its final name only when complete: written to
// an unnamed temporary file in the same folder (O_TMPFILE, linked into place
// by commit(), so nothing is left whatever kills the program) or, where the
// file system has none, to a hidden named one, moved into place by commit()
// and removed if anything goes wrong before that (a signal included). Made
// durable first either way. "-" is the standard output: the file is made in
// $TMPDIR (or /tmp) and sent whole at the commit. Without `replace`, commit() never replaces anything that
// has appeared under the name meanwhile; with it, only a regular file is replaced, and the new file keeps the
// old one's permission bits. Either way it never replaces a file that this process committed itself.
class OutputFile {
  public:
    OutputFile(const std::string& finalPath, bool replace);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file's descriptor; it stays ours until commit.
    int descriptor() const { return fd; }
    const std::string& temporaryPath() const { return tempPath; }
    const std::string& path() const { return finalPath; }
    bool isUnnamed() const { return unnamed; }
    bool replaces() const { return replace; }

    // Moves the finished file into place. Throws RenderError.
    void commit();
    // Takes a committed file back out (only one that replaced nothing), when
    // a later part of the same job fails.
    void withdraw();

  private:
    void moved();
    void copyIntoPlace();
    void commitUnnamed(const struct stat* present);
    std::string linkHidden();
    void sendToStandardOutput();

    std::string finalPath;
    std::string tempPath; // a path that opens it: its name, or /proc/self/fd/N
    bool replace;
    bool toStandardOutput; // "-": made in the temporary folder, sent whole at the commit
    bool unnamed = false;  // O_TMPFILE: no name until the commit
    int fd = -1;
    bool committed = false;
    bool replacedSomething = false;
    FileIdentity placed; // the file committed under the final name
};

// Writes all of `contents` to `fd` (named `name` in the error); throws
// RenderError.
void writeAll(int fd, const std::string& name, const std::string& contents);

// Refuses, before anything is written, what would lose data or cannot
// work: a folder, a symbolic link, a device or a FIFO under `path`, or an
// existing file without `replace`. Throws RenderError.
void checkOutputPath(const std::string& path, bool replace);

// A path a job reads or writes; `what` names it in messages.
struct JobPath {
    std::string path;
    const char* what; // "output", "plot", "input", ...
    bool written;
};

// Refuses a job in which a file written is also read or written under
// another name: compared as files (device and inode) where they exist, and
// as resolved paths where they do not yet. Each path is looked up in hash
// tables once rather than compared with every other (a batch of thousands).
class JobPaths {
  public:
    // What a path is, looked up once: device and inode where it exists,
    // and its resolved path.
    struct Identity {
        bool exists = false;
        std::pair<dev_t, ino_t> file{};
        std::string resolved;
    };
    static Identity identify(const std::string& path);

    // Adds `path`; throws RenderError when it is the same file as one added
    // before and either of them is written. Returns its index.
    int add(const JobPath& path) { return add(path, identify(path.path)); }
    int add(const JobPath& path, const Identity& id);
    // The index of an added path that is the same file as `path`, or -1.
    int find(const std::string& path) const { return find(identify(path)); }
    int find(const Identity& id) const;
    const JobPath& at(int index) const { return added[static_cast<std::size_t>(index)]; }

  private:
    struct InodeHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const;
    };

    std::vector<JobPath> added;
    std::unordered_map<std::pair<dev_t, ino_t>, int, InodeHash> byFile;
    std::unordered_map<std::string, int> existingByPath;
    std::unordered_map<std::string, int> missingByPath;
};

} // namespace brinkwall::render
