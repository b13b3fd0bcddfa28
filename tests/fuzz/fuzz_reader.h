#pragma once

// The fuzzers' input, read as the arguments of host actions.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brinkwall::fuzz {

// Reads the input front to back; past its end every read gives zeros.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }

    std::uint64_t bits(int bytes)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint64_t{at < size ? data[at] : std::uint8_t{0}} << (8 * i);
            ++at;
        }
        return value;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(bits(1)); }
    std::int32_t int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits(4))); }
    float float32()
    {
        const auto raw = static_cast<std::uint32_t>(bits(4));
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    double float64()
    {
        const std::uint64_t raw = bits(8);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

  private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

} // namespace brinkwall::fuzz
