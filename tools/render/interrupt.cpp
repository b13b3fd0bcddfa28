#include "tools/render/interrupt.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace brinkwall::render {

namespace {

constexpr int slots = 8;
constexpr std::size_t pathLength = 4096;

// Written only with the signals held, read by the handler.
char temporaries[slots][pathLength];
volatile std::sig_atomic_t used[slots];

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
        if (used[k]) {
            unlink(temporaries[k]);
        }
    }
    writeAll("brinkwall-render: interrupted; no file was written\n");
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

bool registerTemporary(const char* path)
{
    if (std::strlen(path) >= pathLength) {
        return false;
    }
    const SignalsHeld held;
    for (int k = 0; k < slots; ++k) {
        if (!used[k]) {
            std::memcpy(temporaries[k], path, std::strlen(path) + 1);
            used[k] = 1;
            return true;
        }
    }
    return false;
}

void unregisterTemporary(const char* path)
{
    const SignalsHeld held;
    for (int k = 0; k < slots; ++k) {
        if (used[k] && std::strcmp(temporaries[k], path) == 0) {
            used[k] = 0;
            return;
        }
    }
}

SignalsHeld::SignalsHeld()
{
    const sigset_t set = handledSet();
    sigprocmask(SIG_BLOCK, &set, &saved);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

} // namespace brinkwall::render
