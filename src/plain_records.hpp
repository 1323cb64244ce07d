#pragma once
// The straight path: nearly every record of a log is plain, and its line is
// made in one scan of its bytes as they were read. Every other record takes
// the careful path of the record cutting and the splitter.
//
// A plain record has ten tokens, none of the written ones longer than its
// field, at most 2046 characters and then LF or CR LF, and no other byte up
// to 0x1A (no CR, NUL, tab or Ctrl-Z). Its line is exactly the one the
// careful path makes of it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovex {

// What converting a run of records gave.
struct ConvertedRun {
    std::size_t consumed;    // the bytes of text taken: whole records only
    char* out;               // the end of the lines written
    std::uint64_t records;
};

// Converts the plain records at the start of `text` (which starts at a
// record start and is followed by text_padding readable bytes) into lines
// at `out`, up to the first record that is not plain or does not end inside
// text, or until fewer than max_clf_line_length bytes of room are left
// before out_end (which is followed by text_padding writable bytes).
ConvertedRun convert_plain_records(std::string_view text, char* out, const char* out_end) noexcept;

}  // namespace plovex
