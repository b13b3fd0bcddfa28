#pragma once

#include <cstddef>

namespace brinkwall {

// Copies at most `limit` characters and then one terminating zero, and writes
// nothing after it: never a read past `limit` characters of source, never a
// write past the terminator. Hosts hand over buffers of exactly the limit's
// size (or less for short names), so padding up to `limit` would overrun them.
inline void boundedCopy(char* destination, const char* source, std::size_t limit)
{
    std::size_t i = 0;
    for (; i < limit && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    destination[i] = '\0';
}

} // namespace brinkwall
