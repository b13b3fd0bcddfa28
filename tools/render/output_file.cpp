#include "tools/render/output_file.h"

#include "tools/render/renderer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

} // namespace

OutputFile::OutputFile(const std::string& path) : finalPath(path)
{
    const std::string folder = folderOf(path);
    std::string pattern = folder + "/." + nameOf(path) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd = mkstemp(buffer.data());
    if (fd < 0) {
        throw RenderError("cannot write into folder " + folder + ": " + std::strerror(errno));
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
    }
}

void OutputFile::commit()
{
    if (fd >= 0) {
        if (close(fd) != 0) {
            fd = -1;
            throw RenderError("cannot finish writing " + finalPath + ": " + std::strerror(errno));
        }
        fd = -1;
    }
    if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        throw RenderError("cannot move the finished file to " + finalPath + ": " + std::strerror(errno));
    }
    committed = true;
}

void checkOutputPath(const std::string& output, const std::string& input, bool force)
{
    struct stat outputInfo {};
    if (stat(output.c_str(), &outputInfo) != 0) {
        return; // nothing there yet
    }
    struct stat inputInfo {};
    if (!input.empty() && stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == outputInfo.st_dev &&
        inputInfo.st_ino == outputInfo.st_ino) {
        throw RenderError("output " + output + " is the input file; choose another output");
    }
    if (S_ISDIR(outputInfo.st_mode)) {
        throw RenderError("output " + output + " is a folder; give a file name");
    }
    if (!force) {
        throw RenderError("output " + output + " already exists (use --force to replace it)");
    }
}

} // namespace brinkwall::render
