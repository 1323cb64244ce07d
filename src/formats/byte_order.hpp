#pragma once
// The numbers that the formats store least significant byte first (zip's
// records, gzip's trailer).

#include <cstddef>
#include <cstdint>

namespace plovex {

// The `size` bytes at `bytes`, at most four, as a little-endian number.
inline std::uint32_t little_endian(const unsigned char* bytes, std::size_t size) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

}  // namespace plovex
