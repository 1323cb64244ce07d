#pragma once
// One Common Log Format line per record:
//   host - - [day/month/year:time +0600] "method target protocol" 200 0 CR LF

#include <cstddef>
#include <numeric>

#include "source_record.hpp"
#include "text_stream.hpp"

namespace plovex {

// Room for the longest line: every field full (more than the eight written),
// the fixed texts and the CR LF.
inline constexpr std::size_t max_clf_line_length =
    std::accumulate(field_capacity.begin(), field_capacity.end(), std::size_t{0}) + 32;

void format_clf_line(const SourceRecord& record, OutputStream& output);

}  // namespace plovex
