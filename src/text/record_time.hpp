#pragma once
// When a record was logged, read from its tokens as a number that orders
// records by their time: its year, month, day and time of day. Only the
// order counts, within one log's own zone.

#include <cstdint>
#include <string_view>

#include "text/source_record.hpp"

namespace plovex {

// The time of a record that has none.
inline constexpr std::uint64_t no_time = 0;

// The record's time, or no_time: its year is digits, its month a name in
// any case ("Jan", "JAN") or a number from 1 to 12, its day a number from 1
// to 31 and its time of day H:MM:SS or HH:MM:SS.
std::uint64_t record_time(const SourceRecord& record) noexcept;

// True when the record is an access log's: its ten fields are there (the
// tenth, the protocol, is not empty), with a time of day and a year.
bool is_access_log_record(const SourceRecord& record) noexcept;

// The record that starts at `line` (ended by its LF, by a NUL, or cut at
// max_record_length characters, CRs not counted, as the passes cut it),
// split into `record` over `copy`, which has max_record_length +
// text_padding bytes of room.
void split_record_at(const char* line, const char* end, char* copy, SourceRecord& record) noexcept;

}  // namespace plovex
