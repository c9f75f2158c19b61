// The fuzzers' view of their input: little-endian numbers read off the front, zeros once it
// is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : p(data), end(data + size) {}
    bool exhausted() const { return out; }
    uint8_t u8() {
        if (p == end) {
            out = true;
            return 0;
        }
        return *p++;
    }
    uint16_t u16() {
        const uint16_t low = u8();
        return uint16_t(low | (uint16_t(u8()) << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (uint32_t(u16()) << 16);
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | (uint64_t(u32()) << 32);
    }
    float bits() {
        const uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }

  private:
    const uint8_t* p;
    const uint8_t* end;
    bool out = false;
};
