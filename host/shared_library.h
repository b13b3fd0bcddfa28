#pragma once

// One loaded and initialised copy of each plug-in library per process,
// shared by every instance made from it and finished after the last one is
// gone. Opening, and the finishing that the last release does, take one
// lock per kind of library, so a library is never initialised twice, nor
// finished while an instance of it lives or while it is opened again.

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <stdlib.h>
#endif

namespace brinkwall::host {

// The name a file is known by whatever path leads to it (links resolved),
// or the path itself when it cannot be resolved.
inline std::string canonicalPath(const std::string& path)
{
#if defined(_WIN32)
    char* full = _fullpath(nullptr, path.c_str(), 0);
#else
    char* full = realpath(path.c_str(), nullptr);
#endif
    if (!full) {
        return path;
    }
    std::string resolved(full);
    std::free(full);
    return resolved;
}

template <typename Library> class SharedLibraries {
  public:
    // The library under `key`, opened by `open(error)` (returning a
    // unique_ptr<Library>, null on failure) if no instance holds it now.
    template <typename Open>
    static std::shared_ptr<const Library> acquire(const std::string& key, std::string& error, Open&& open)
    {
        State& state = shared();
        std::lock_guard<std::mutex> hold(state.mutex);
        auto found = state.open.find(key);
        if (found == state.open.end()) {
            std::unique_ptr<Library> opened = open(error);
            if (!opened) {
                return nullptr;
            }
            found = state.open.emplace(key, Entry{std::move(opened), 0}).first;
        }
        ++found->second.users;
        return std::shared_ptr<const Library>(found->second.library.get(), Release{key});
    }

    // Serialises calls that a library's rules allow from one thread at a
    // time (making and destroying instances), across every thread.
    static std::mutex& mainThreadLock() { return shared().mainThread; }

  private:
    struct Entry {
        std::unique_ptr<Library> library;
        long users;
    };
    struct State {
        std::mutex mutex;
        std::mutex mainThread;
        std::map<std::string, Entry> open;
    };
    static State& shared()
    {
        // Never destroyed: instances may outlive static destruction order.
        static State* state = new State;
        return *state;
    }
    struct Release {
        std::string key;
        void operator()(const Library*) const
        {
            State& state = shared();
            std::lock_guard<std::mutex> hold(state.mutex);
            auto found = state.open.find(key);
            if (found != state.open.end() && --found->second.users == 0) {
                state.open.erase(found); // the library's destructor finishes and unloads it
            }
        }
    };
};

} // namespace brinkwall::host
