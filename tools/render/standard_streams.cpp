/*
 * Fills closed standard descriptors with /dev/null, and on first request moves the program's own
 * output to a private copy of descriptor 1.
 */
#include "tools/render/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brinkwall::render {

void openMissingStandardDescriptors()
{
    // Going upwards, all lower numbers are taken by now, so open gives `fd` itself unless it
    // fails.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            _exit(1);
        }
    }
}

std::FILE* ownStandardOutput()
{
    static std::FILE* const own = [] {
        std::fflush(stdout);
        // Starting at 3 keeps the copy clear of the standard three; close-on-exec keeps it from
        // programs started later.
        const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        std::FILE* stream = copy >= 0 ? fdopen(copy, "w") : nullptr;
        if (!stream || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            if (stream) {
                std::fclose(stream);
            }
            return stdout;
        }
        return stream;
    }();
    return own;
}

} // namespace brinkwall::render
