#pragma once

// SIGINT, SIGTERM and SIGHUP stop the program at once, even inside a read
// that never returns (a stalled pipe): the handler removes every temporary
// file still registered, says so in one line and exits with 128 + signal.

#include <signal.h>

namespace brinkwall::render {

void installInterruptHandlers();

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
