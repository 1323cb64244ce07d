#pragma once
// A run of records in memory, as read (nothing from the first Ctrl-Z on;
// CRs may still stand in the last block read), converted into CLF lines:
// the one conversion that the sequential pass and every worker of the
// parallel one call.

#include <cstddef>
#include <string_view>

#include "text/byte_scan.hpp"
#include "text/line_settings.hpp"
#include "passes/pass.hpp"
#include "text/source_record.hpp"

namespace plovex {

// Room for one record with its CRs dropped, and the padding the splitter
// reads past it.
inline constexpr std::size_t record_scratch_size = max_record_length + text_padding;

enum class Taken { record, incomplete, nothing };

// The next record of `text`, which starts at a record start: the characters
// up to and including the next LF, at most max_record_length, with every CR
// dropped (copied into `scratch` when it holds one). `consumed` is the
// bytes of text it spans. Taken::incomplete when it does not end inside
// text and the input goes on; Taken::nothing when the input ends there with
// nothing but CRs left.
Taken take_record(std::string_view text, bool input_ends, std::string_view& record, std::size_t& consumed,
                  char* scratch) noexcept;

// Converts the records of `text` (which starts at a record start and is
// followed by text_padding readable bytes) into lines at `out`: every
// record when the input ends with text, else up to the first that does not
// end inside it; and only while at least a line's room (clf_line_room())
// is left before out_end (followed by text_padding writable bytes).
// The lines are written as `settings` ask.
ConvertedRun convert_run(std::string_view text, bool input_ends, char* out, const char* out_end,
                         const LineSettings& settings) noexcept;

}  // namespace plovex
