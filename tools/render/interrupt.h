#pragma once

// SIGINT, SIGTERM and SIGHUP stop the program at once, even inside a read
// that never returns (a stalled pipe): the handler removes every temporary
// file still registered, says so in one line and exits with 128 + signal.

#include <signal.h>

#include <atomic>
#include <cstddef>

namespace brinkwall::render {

// Also SIGSEGV, SIGBUS, SIGFPE and SIGABRT (a plug-in that crashes, or the
// program itself): the handler removes the temporary files, writes and puts
// in place the crash document if one is set, and the process then dies of
// the same signal.
void installInterruptHandlers();

// What the crash handler writes, with write() alone: the pieces in order
// (each a NUL-terminated text that never changes once published; a null
// piece is skipped) into `fd`, then, for a file, gives it its name as the
// job's commit would. Everything it points to must live until the program
// ends.
struct CrashDocument {
    int fd = -1;
    bool toStandardOutput = false;
    bool unnamed = false;       // O_TMPFILE: `temporary` is its /proc path
    bool replace = false;       // --force
    const char* temporary = ""; // the file's path now
    const char* final = "";     // its name
    const char* hidden = "";    // a free hidden name beside it, for a replace of an unnamed file
    std::atomic<const char*>* pieces = nullptr;
    std::size_t count = 0;
};
void setCrashDocument(const CrashDocument* document);

// Room on this thread for the crash handler to run when the thread's stack
// has overflowed (the main thread has its own from installInterruptHandlers).
void giveThreadAlternateStack();

// The same for a worker while this object lives, in the object itself (on
// the thread's stack): making it needs no memory, where a thread_local would
// need some for its destructor's registration, and glibc aborts the process
// when that fails.
class ThreadAlternateStack {
  public:
    ThreadAlternateStack();
    ~ThreadAlternateStack();
    ThreadAlternateStack(const ThreadAlternateStack&) = delete;
    ThreadAlternateStack& operator=(const ThreadAlternateStack&) = delete;

  private:
    alignas(16) char memory[1 << 16];
    bool installed = false;
};

// The line the handler writes; `text` must live until the program ends.
void setInterruptMessage(const char* text);

// The set of temporary files the handler removes. Paths are copied.
// Returns false when the table is full or the path too long.
bool registerTemporary(const char* path);
void unregisterTemporary(const char* path);

// Holds the signals back on this thread while files are being committed, so
// a commit is never cut in half; they are delivered when the scope ends.
// Batch workers hold them for good, so only the main thread takes them.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved;
};

} // namespace brinkwall::render
