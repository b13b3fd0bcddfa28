#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brinkwall::test {

// Incremental SHA-256, so that streams of any length are digested without
// keeping them; the hex digest is compared across targets.
class Sha256 {
  public:
    Sha256();
    void update(const void* data, std::size_t size);
    std::string hexDigest();

  private:
    void compress(const std::uint8_t* block);

    std::uint32_t h[8];
    std::uint8_t buffer[64];
    std::size_t buffered = 0;
    std::uint64_t totalBytes = 0;
};

} // namespace brinkwall::test
