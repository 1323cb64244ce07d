#pragma once
// The input's format, told by its first bytes and never by its name, and
// the source of its text: the file itself, or a decoder over it, and when
// that text is a tar archive (or the file a zip), the files inside it.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/byte_source.hpp"
#include "platform/file_bytes.hpp"
#include "formats/format_marks.hpp"
#include "formats/text_start.hpp"

namespace plovex {

// A tar archive's blocks are this long; its first is a header.
inline constexpr std::size_t tar_block_size = 512;

// Whether a text that starts with `first_bytes` (as many as TextStart
// looked at, `ended` when the text ends there) is a tar archive: a ustar,
// pax or GNU header whose checksum is right, or the start of one cut
// short, or nothing but the zeros of an empty archive.
bool is_tar_archive(std::string_view first_bytes, bool ended) noexcept;

// What the passes read of `file`: its text (the file, or the decoder of its
// compressed data, behind the first bytes looked at), or the files of the
// tar or zip archive it holds. 0, or errno: ENOMEM, a failed read, EINTR
// when a stop signal came while it looked, or EINVAL for a refusal whose
// reason is in `refusal`.
struct ChosenSource {
    std::unique_ptr<TextStart> file_start;  // the file's first bytes
    std::unique_ptr<ByteSource> decoder;
    std::unique_ptr<TextStart> text_start;  // the decoded text's first bytes
    std::unique_ptr<ByteSource> archive;
    ByteSource* text = nullptr;
    int error = 0;
    char refusal[ByteSource::note_size]{};
};
ChosenSource choose_source(FileBytes& file);

}  // namespace plovex
