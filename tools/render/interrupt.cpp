#include "tools/render/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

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
const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
std::atomic<const CrashDocument*> crashDocument{nullptr};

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
void removeTemporaries()
{
    for (int k = 0; k < slots; ++k) {
        if (used[k].load(std::memory_order_acquire)) {
            unlink(temporaries[k]);
        }
    }
}

extern "C" void onSignal(int signal)
{
    removeTemporaries();
    writeAll(message.load());
    _exit(128 + signal);
}

void writeAllTo(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The rename and link failures that mean "this file system cannot", as the
// commit takes them.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EMLINK;
}

// Where there are no links (FUSE exFAT): the document copied into a file
// made exclusively under `name`, removed again if the copy fails.
bool copyInto(int from, const char* name)
{
    const int to = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (to < 0) {
        return false;
    }
    char buffer[4096];
    off_t at = 0;
    bool whole = true;
    for (;;) {
        const ssize_t n = pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t m = write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (m < 0 && errno == EINTR) {
                continue;
            }
            if (m <= 0) {
                break;
            }
            done += m;
        }
        if (done < n) {
            whole = false;
            break;
        }
        at += n;
    }
    whole = whole && fsync(to) == 0;
    close(to);
    if (!whole) {
        unlink(name);
    }
    return whole;
}

// The hidden copy or link put over the old document (--force).
bool renamedOver(const char* hidden, const char* final)
{
    if (rename(hidden, final) != 0) {
        unlink(hidden);
        return false;
    }
    return true;
}

// The document written whole and named; true when it is in place.
bool commitCrashDocument(const CrashDocument& d)
{
    if (!d.toStandardOutput && ftruncate(d.fd, 0) != 0) {
        return false;
    }
    if (!d.toStandardOutput) {
        lseek(d.fd, 0, SEEK_SET);
    }
    for (std::size_t k = 0; k < d.count; ++k) {
        if (const char* piece = d.pieces[k].load(std::memory_order_acquire)) {
            writeAllTo(d.fd, piece);
        }
    }
    if (d.toStandardOutput) {
        return true;
    }
    fsync(d.fd);
    if (d.unnamed) {
        if (linkat(AT_FDCWD, d.temporary, AT_FDCWD, d.final, AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        const bool linkless = unsupported(errno);
        if (!linkless && (errno != EEXIST || !d.replace)) {
            return false;
        }
        if (!d.replace) {
            return copyInto(d.fd, d.final);
        }
        const bool hidden = linkless
                                ? copyInto(d.fd, d.hidden)
                                : linkat(AT_FDCWD, d.temporary, AT_FDCWD, d.hidden, AT_SYMLINK_FOLLOW) == 0;
        return hidden && renamedOver(d.hidden, d.final);
    }
    if (d.replace) {
        return rename(d.temporary, d.final) == 0;
    }
    if (renameat2(AT_FDCWD, d.temporary, AT_FDCWD, d.final, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (!unsupported(errno)) {
        return false;
    }
    if (link(d.temporary, d.final) == 0) {
        unlink(d.temporary);
        return true;
    }
    // The named temporary file itself is removed with the others.
    return unsupported(errno) && copyInto(d.fd, d.final);
}

// A crash: whatever state the program is in, the report of what finished
// is put in place and nothing temporary is left; then the process dies of
// the same signal, as it would have (a core dump where one is wanted).
extern "C" void onCrash(int signal)
{
    const CrashDocument* document = crashDocument.exchange(nullptr);
    const bool reported = document && commitCrashDocument(*document);
    removeTemporaries();
    writeAll(signal == SIGABRT ? "brinkwall-render: aborted" : "brinkwall-render: crashed");
    writeAll(reported ? (document->toStandardOutput
                             ? "; the report of the files that finished is on standard output"
                             : "; the report of the files that finished is written")
                      : "");
    writeAll("; the files not finished were removed\n");
    // The handler was reset on entry (SA_RESETHAND) and the signal is not
    // held (SA_NODEFER): this ends the process.
    raise(signal);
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
    // Room to run the crash handler when the stack itself has overflowed.
    giveThreadAlternateStack();
    struct sigaction crash {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESETHAND) | SA_NODEFER | SA_ONSTACK);
    for (int s : crashes) {
        sigaction(s, &crash, nullptr);
    }
}

namespace {

// A thread's own alternate stack, where it has none yet (a sanitizer may
// have given it one, which it then takes back itself); switched off before
// its memory goes.
struct AlternateStack {
    std::vector<char> memory;
    bool installed = false;

    AlternateStack()
    {
        stack_t present{};
        if (sigaltstack(nullptr, &present) != 0 || !(present.ss_flags & SS_DISABLE)) {
            return;
        }
        memory.resize(1 << 16);
        stack_t own{};
        own.ss_sp = memory.data();
        own.ss_size = memory.size();
        installed = sigaltstack(&own, nullptr) == 0;
    }
    ~AlternateStack()
    {
        if (installed) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
};

} // namespace

void giveThreadAlternateStack()
{
    thread_local AlternateStack stack;
    static_cast<void>(stack);
}

ThreadAlternateStack::ThreadAlternateStack()
{
    stack_t present{};
    if (sigaltstack(nullptr, &present) != 0 || !(present.ss_flags & SS_DISABLE)) {
        return;
    }
    stack_t own{};
    own.ss_sp = memory;
    own.ss_size = sizeof memory;
    installed = sigaltstack(&own, nullptr) == 0;
}

ThreadAlternateStack::~ThreadAlternateStack()
{
    if (installed) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
}

void setCrashDocument(const CrashDocument* document)
{
    crashDocument.store(document);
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
