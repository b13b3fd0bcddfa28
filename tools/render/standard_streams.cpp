#include "tools/render/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brinkwall::render {

void openMissingStandardDescriptors()
{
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

} // namespace brinkwall::render
