#pragma once

#include <string>

namespace brinkwall::render {

// A file that appears under its final name only when complete: written to a
// temporary name in the same folder, renamed into place by commit(), and
// removed if anything goes wrong before that.
class OutputFile {
  public:
    explicit OutputFile(const std::string& finalPath);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open descriptor of the temporary file; the caller may hand its
    // ownership on (releaseDescriptor), it is closed otherwise.
    int descriptor() const { return fd; }
    void releaseDescriptor() { fd = -1; }
    const std::string& temporaryPath() const { return tempPath; }

    void commit();

  private:
    std::string finalPath;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};

// Refuses what would lose data: writing over `input`, or over an existing
// file without `force`. Throws RenderError.
void checkOutputPath(const std::string& output, const std::string& input, bool force);

} // namespace brinkwall::render
