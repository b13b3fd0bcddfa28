#pragma once

#include <cstddef>

namespace brinkwall {

// Copies at most `limit` characters, zero-fills the rest of the first `limit`
// positions and writes a zero at position `limit`: always exactly limit + 1
// bytes, always terminated, never a read past `limit` characters of source.
inline void boundedCopy(char* destination, const char* source, std::size_t limit)
{
    std::size_t i = 0;
    for (; i < limit && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    for (; i <= limit; ++i) {
        destination[i] = '\0';
    }
}

} // namespace brinkwall
