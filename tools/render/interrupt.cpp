#include "tools/render/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace brinkwall::render {

namespace {

// Enough for every file of the largest batch at once (see maximumJobs).
constexpr int slots = 80;
constexpr std::size_t pathLength = 4096;

// Written under the lock with the signals held, read by the handler: a slot
// is published only after its path is complete. Lock-free atomics are safe
// to read in a signal handler.
char temporaries[slots][pathLength];
std::atomic<int> used[slots];
std::mutex slotsLock;
std::atomic<const char*> message{"brinkwall-render: interrupted; no file was written\n"};

const int handled[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled) {
        sigaddset(&set, s);
    }
    return set;
}

void writeAll(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Only async-signal-safe calls from here on.
extern "C" void onSignal(int signal)
{
    for (int k = 0; k < slots; ++k) {
        if (used[k].load(std::memory_order_acquire)) {
            unlink(temporaries[k]);
        }
    }
    writeAll(message.load());
    _exit(128 + signal);
}

} // namespace

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = handledSet();
    action.sa_flags = 0;
    for (int s : handled) {
        sigaction(s, &action, nullptr);
    }
}

void setInterruptMessage(const char* text)
{
    message.store(text);
}

bool registerTemporary(const char* path)
{
    if (std::strlen(path) >= pathLength) {
        return false;
    }
    const SignalsHeld held;
    const std::lock_guard<std::mutex> lock(slotsLock);
    for (int k = 0; k < slots; ++k) {
        if (!used[k].load(std::memory_order_relaxed)) {
            std::memcpy(temporaries[k], path, std::strlen(path) + 1);
            used[k].store(1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void unregisterTemporary(const char* path)
{
    const SignalsHeld held;
    const std::lock_guard<std::mutex> lock(slotsLock);
    for (int k = 0; k < slots; ++k) {
        if (used[k].load(std::memory_order_relaxed) && std::strcmp(temporaries[k], path) == 0) {
            used[k].store(0, std::memory_order_release);
            return;
        }
    }
}

SignalsHeld::SignalsHeld()
{
    const sigset_t set = handledSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

} // namespace brinkwall::render
