#pragma once
// The straight path: nearly every record of a log is plain, and its line is
// made in one scan of its bytes as they were read. Every other record takes
// the careful path of the record cutting and the splitter.
//
// A plain record has ten tokens, none of the written ones longer than its
// field, fewer than max_record_length characters and then LF or CR LF, and
// no other control byte up to end_of_file_mark (no CR, NUL, tab or Ctrl-Z).
// Its line is exactly the one the careful path makes of it.

#include <cstddef>
#include <string_view>

#include "text/clf_line.hpp"
#include "passes/pass.hpp"

namespace plovex {

// Converts the plain records at the start of `text` (which starts at a
// record start and is followed by text_padding readable bytes) into lines
// at `out`, up to the first record that is not plain or does not end inside
// text, or until fewer than a line's room (clf_line_room()) is left
// before out_end (which is followed by text_padding writable bytes).
ConvertedRun convert_plain_records(std::string_view text, char* out, const char* out_end) noexcept;
// The same, the lines written as `format` asks.
ConvertedRun convert_plain_records(std::string_view text, char* out, const char* out_end,
                                   const LineFormat& format) noexcept;

}  // namespace plovex
