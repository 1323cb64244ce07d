#pragma once
// The formats plovex reads, told by their first bytes and never by a name:
// those of the file, and those of each member after the first.

#include <cstddef>
#include <string_view>

namespace plovex {

enum class InputFormat { text, gzip, zstd, xz, bzip2, compress, zip };

// The bytes looked at to tell the format: a bzip2 stream's are the most.
inline constexpr std::size_t format_mark_size = 10;

InputFormat format_of_content(std::string_view first_bytes) noexcept;

}  // namespace plovex
