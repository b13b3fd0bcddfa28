#pragma once

#include <string>

namespace brinkwall::render {

// A file that appears under its final name only when complete: written to a
// hidden temporary file in the same folder, made durable and moved into place
// by commit(), and removed if anything goes wrong before that (a signal
// included). Without `replace`, commit() never replaces anything that has
// appeared under the name meanwhile; with it, only a regular file is
// replaced, and the new file keeps the old one's permission bits.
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

    // Moves the finished file into place. Throws RenderError.
    void commit();
    // Takes a committed file back out (only one that replaced nothing), when
    // a later part of the same job fails.
    void withdraw();

  private:
    std::string finalPath;
    std::string tempPath;
    bool replace;
    int fd = -1;
    bool committed = false;
    bool replacedSomething = false;
};

// Refuses, before anything is written, what would lose data or cannot
// work: a folder, a symbolic link, a device or a FIFO under `path`, or an
// existing file without `replace`. Throws RenderError.
void checkOutputPath(const std::string& path, bool replace);

// Refuses a job in which a file written is also read or written under
// another name: compared as files (device and inode) where they exist, and
// as resolved paths where they do not yet. `what` names each path.
struct JobPath {
    std::string path;
    const char* what; // "output", "plot", "input", ...
    bool written;
};
void checkDistinct(const JobPath* paths, int count);

} // namespace brinkwall::render
