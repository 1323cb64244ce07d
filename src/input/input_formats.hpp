#pragma once
// The input's format, told by its first bytes and never by its name, and
// the source of its text: the file itself, or a decoder over it, and when
// that text is a tar archive (or the file a zip), the files inside it, each
// told and read in turn as it would be alone.

#include <cstddef>
#include <string_view>

#include "input/byte_source.hpp"
#include "input/file_bytes.hpp"
#include "input/chosen_source.hpp"
#include "formats/format_table.hpp"

namespace plovex {

// A tar archive's blocks are this long; its first is a header.
inline constexpr std::size_t tar_block_size = 512;

// Archives inside archives are read this deep: a tar inside a tar inside
// ... four in all. A deeper one is refused.
inline constexpr unsigned most_nested_archives = 4;

// Whether a text that starts with `first_bytes` (as many as TextStart
// looked at, `ended` when the text ends there) is a tar archive: a header
// (ustar, pax, GNU or v7; with a wrong checksum too, which is then damage),
// or the start of one cut short, or nothing but the zeros of an empty
// archive.
bool is_tar_archive(std::string_view first_bytes, bool ended) noexcept;

// Whether the first bytes (format_mark_size of them) are a program's: ELF,
// or Windows' MZ with the NULs of its header, so that a text whose first
// token is "MZ" stays a text. A program is no log: it may be a
// self-extracting zip, whose first entry follows it, as it is read from a
// pipe.
bool starts_as_program(std::string_view first_bytes) noexcept;

// What the passes read of `file`: its text (the file, or the decoder of its
// compressed data, behind the first bytes looked at), or the files of the
// tar or zip archive it holds; `files_by_time`: oldest first, where the
// archive can be read so in place (files_in_time_order).
ChosenSource choose_source(FileBytes& file, bool files_by_time);

// The same for the bytes of a file inside `depth` archives.
ChosenSource choose_entry_source(ByteSource& entry, unsigned depth);

}  // namespace plovex
