#include "source_record.hpp"

#include <bit>

#include "byte_scan.hpp"

namespace plovex {

// One pass over the record sixteen bytes at a time: each space in a chunk
// ends a token, and the first LF or NUL ends the text.
void split_source_line(std::string_view line, SourceRecord& record) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const char* token = begin;
    std::size_t field = 0;

    const auto take_token = [&](const char* stop) {
        const auto size = static_cast<std::size_t>(stop - token);
        const std::size_t longest = field_capacity[field] - 1;
        record.start_[field] = token;
        record.length_[field] = static_cast<std::uint16_t>(size < longest ? size : longest);
    };

    for (const char* chunk = begin; chunk < end; chunk += scan_width) {
        for (unsigned mask = match_mask<' ', '\n', '\0'>(begin, chunk, end); mask != 0; mask &= mask - 1) {
            const char* const stop = chunk + std::countr_zero(mask);
            take_token(stop);
            if (*stop != ' ' || ++field == field_count) goto rest_empty;
            token = stop + 1;
        }
    }
    take_token(end);
rest_empty:
    for (++field; field < field_count; ++field) {
        record.start_[field] = end;
        record.length_[field] = 0;
    }
}

}  // namespace plovex
