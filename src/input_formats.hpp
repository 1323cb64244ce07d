#pragma once
// The input's format, told by its first bytes and never by its name, and
// the source of its text: the file itself, or a decoder over it.

#include <cstddef>
#include <memory>
#include <string_view>

#include "byte_source.hpp"
#include "file_bytes.hpp"

namespace plovex {

enum class InputFormat { text, gzip, zstd, xz, bzip2, compress, zip };

// The bytes looked at to tell the format: a bzip2 stream's are the most.
inline constexpr std::size_t format_mark_size = 10;

InputFormat format_of_content(std::string_view first_bytes) noexcept;

// The decoder of `file`'s compressed data after file.look(format_mark_size),
// or none for text. 0, or errno: ENOMEM, a failed read, or EINVAL for a
// refusal whose reason is in `refusal`.
struct ChosenSource {
    std::unique_ptr<ByteSource> decoder;
    int error = 0;
    char refusal[96]{};
};
ChosenSource choose_source(FileBytes& file);

}  // namespace plovex
