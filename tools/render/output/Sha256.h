// SHA-256 (FIPS 180-4) of byte streams and files, as lower-case hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace render {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, std::size_t size);
    // The digest as 64 hex digits; the object is spent afterwards.
    std::string hex();

  private:
    void block(const uint8_t* p);
    uint32_t state[8];
    uint8_t pending[64];
    std::size_t pendingSize = 0;
    uint64_t totalBytes = 0;
};

std::string sha256Hex(const std::string& bytes);
// False with error set when the file cannot be read.
bool sha256File(const std::string& path, std::string& hex, std::string& error);

}  // namespace render
