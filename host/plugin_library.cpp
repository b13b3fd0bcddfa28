#include "host/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace brinkwall::host {

#if !defined(_WIN32)
namespace {

template <typename Header, typename Segment> bool segmentsFit(int fd, off_t size)
{
    Header header{};
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.e_phentsize != sizeof(Segment)) {
        return true; // not one we can judge: the loader's own message says more
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Segment segment{};
        const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
        if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) {
            return false;
        }
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > static_cast<std::uint64_t>(size) ||
             segment.p_filesz > static_cast<std::uint64_t>(size) - segment.p_offset)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The loader maps a library's segments without checking that the file holds
// them, so a truncated copy dies of SIGBUS inside dlopen; and opening a FIFO
// waits for a writer for ever. Both are refused here with the reason.
std::string unloadable(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return ""; // dlopen names what is missing, or that it is a folder
    }
    if (!S_ISREG(status.st_mode)) {
        return "it is not a regular file";
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    unsigned char ident[EI_NIDENT] = {};
    bool fits = true;
    if (pread(fd, ident, sizeof ident, 0) == static_cast<ssize_t>(sizeof ident) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
        ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)) {
        fits = ident[EI_CLASS] == ELFCLASS64 ? segmentsFit<Elf64_Ehdr, Elf64_Phdr>(fd, status.st_size)
                                             : segmentsFit<Elf32_Ehdr, Elf32_Phdr>(fd, status.st_size);
    }
    close(fd);
    return fits ? "" : "the file is truncated (it ends before the code it describes)";
}
#else
std::string unloadable(const std::string&)
{
    return "";
}
#endif

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string& given, std::string& error)
{
    // A path given is a path: a bare name is the file in this folder, not a
    // library for the loader to search for.
#if defined(_WIN32)
    const bool bare = given.find_first_of("/\\:") == std::string::npos;
    const std::string path = bare ? ".\\" + given : given;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    void* handle = reinterpret_cast<void*>(module);
#else
    const std::string path = given.find('/') == std::string::npos ? "./" + given : given;
    const std::string refused = unloadable(path);
    if (!refused.empty()) {
        error = "cannot load " + path + ": " + refused;
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
#endif
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, path));
}

PluginLibrary::~PluginLibrary()
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* PluginLibrary::symbol(const char* name) const
{
#if defined(_WIN32)
    FARPROC found = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
#else
    void* found = dlsym(handle, name);
#endif
    // Function and object pointers share a representation on every system
    // that loads shared libraries; memcpy says so without a cast warning.
    void* address = nullptr;
    static_assert(sizeof found == sizeof address, "pointer sizes");
    std::memcpy(&address, &found, sizeof address);
    return address;
}

bool isFolder(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string withoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

std::string executableDirectory()
{
    std::vector<char> buffer(4096);
#if defined(_WIN32)
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::string path(buffer.data(), length);
    const auto slash = path.find_last_of("\\/");
#else
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string path(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    const auto slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace brinkwall::host
