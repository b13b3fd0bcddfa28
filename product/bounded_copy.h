#pragma once

#include <cstddef>

namespace brinkwall {

// The one copy of our texts into a host's memory. Copies at most `limit`
// characters and then one terminating zero, and writes nothing after it:
// never a read past `limit` characters of source, never a write past the
// terminator. VST 2.4 hosts hand over buffers of exactly the limit's size (or
// less for short names), so padding up to `limit` would overrun them. Char is
// char or a UTF-16 unit; our texts are ASCII.
template <typename Char> void boundedCopy(Char* destination, const char* source, std::size_t limit)
{
    std::size_t i = 0;
    for (; i < limit && source[i] != '\0'; ++i) {
        destination[i] = static_cast<Char>(static_cast<unsigned char>(source[i]));
    }
    destination[i] = Char{};
}

// A fixed field of a record the host reads whole (CLAP, VST 3): zero-filled,
// then the text, cut to fit with its terminator.
template <typename Char, std::size_t N> void copyIntoField(Char (&field)[N], const char* text)
{
    for (Char& unit : field) {
        unit = Char{};
    }
    boundedCopy(field, text, N - 1);
}

} // namespace brinkwall
