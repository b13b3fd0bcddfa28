#include "host/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace brinkwall::host {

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

PluginEntry PluginLibrary::entry(const char* name) const
{
    return function<PluginEntry>(name);
}

PluginEntry PluginLibrary::entry() const
{
    PluginEntry found = entry("VSTPluginMain");
    return found ? found : entry("main");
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

std::string defaultPluginPath()
{
    const char* name = sizeof(void*) == 8 ? "Brinkwall64" : "Brinkwall32";
#if defined(_WIN32)
    return executableDirectory() + name + ".dll";
#else
    // Beside the program in a build; in an installed tree the program is in
    // PREFIX/bin and the library in PREFIX/lib/vst.
    const std::string beside = executableDirectory() + name + ".so";
    const std::string installed = executableDirectory() + "../lib/vst/" + name + ".so";
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
#endif
}

} // namespace brinkwall::host
