#pragma once
// The formats plovex reads and writes, in one table: how each is told by
// its first bytes (never by a name), the decoder of its members, the
// compressor of a member, and the output name that asks for it. The input
// side tells a file and each member after the first by the table; the
// output side chooses its format by it. Adding a format is its own file
// and a row here.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

// compress data is read with libarchive, and a zip is an archive: neither
// is read by members.
enum class InputFormat { text, gzip, zstd, xz, bzip2, compress, zip };

// The bytes looked at to tell the format: a bzip2 stream's are the most.
inline constexpr std::size_t format_mark_size = 10;

using MakeCodec = std::unique_ptr<MemberCodec> (*)();

struct FormatRow {
    InputFormat format;
    // Whether a file or a member that starts with these bytes (as many as
    // format_mark_size, fewer when the data is shorter) is of the format.
    bool (*starts)(std::string_view first_bytes) noexcept;
    MakeDecoder decoder;       // nullptr: not read by members
    MakeCodec codec;           // nullptr: not written
    std::string_view suffix;   // of an output name, in any case, that asks for the codec
};

std::span<const FormatRow> format_table() noexcept;

InputFormat format_of_content(std::string_view first_bytes) noexcept;

// The row of a format read by members, or nullptr.
const FormatRow* member_format(InputFormat format) noexcept;

// The codec maker of the output named `name`, or nullptr for plain text.
MakeCodec codec_for_name(std::string_view name) noexcept;

}  // namespace plovex
