#pragma once

// A loaded plug-in library of any format and its exports by name, as a host
// sees it.

#include <cstring>
#include <memory>
#include <string>

namespace brinkwall::host {

class PluginLibrary {
  public:
    // Loads the library (a bare name from the working folder, never searched
    // for); on failure returns null and says why in `error`.
    static std::unique_ptr<PluginLibrary> open(const std::string& path, std::string& error);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The address of the export `name` (a function or an object), or null.
    void* symbol(const char* name) const;
    // The export `name` as a function of type Function, or null.
    template <typename Function> Function function(const char* name) const
    {
        // Function and object pointers share a representation on every
        // system that loads shared libraries; memcpy says so without a cast.
        void* address = symbol(name);
        Function found = nullptr;
        static_assert(sizeof address == sizeof found, "pointer sizes");
        std::memcpy(&found, &address, sizeof found);
        return found;
    }

    const std::string& path() const { return libraryPath; }
    // What the system's loader returned, for entries that want it.
    void* nativeHandle() const { return handle; }

  private:
    PluginLibrary(void* loaded, std::string path) : handle(loaded), libraryPath(std::move(path)) {}

    void* handle;
    std::string libraryPath;
};

// A call into a plug-in whose exception, if it throws one, is dropped: for
// destructors, which nothing may leave, and for cleaning up after a
// plug-in that has already thrown.
template <typename Call> void unthrown(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

// Why the library at `path` must not be handed to the system's loader (it
// is not a regular file, or it is cut short), or nothing: the loader then
// says what else is wrong.
std::string unloadable(const std::string& path);

// True when `path` names a folder (a bundle, for the formats that have them).
bool isFolder(const std::string& path);

// `path` without the separators it may end in ("x.vst3/" is "x.vst3").
std::string withoutTrailingSeparators(std::string path);

// Folder of the running executable, with a trailing separator.
std::string executableDirectory();

} // namespace brinkwall::host
