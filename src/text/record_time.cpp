/*
 * Turns a record's date and time into one number that sorts as they do, tells whether a record has
 * the shape of an access log's, and splits a single line through a clean copy. The first two read
 * the fields with the same strict helpers, where -1 stands for text that is no number or time.
 */
#include "text/record_time.hpp"

#include <cstring>

#include "text/byte_scan.hpp"
#include "text/clf_line.hpp"

namespace plovex {
namespace {

// The number the digits of `text` make, at most `most` of them; -1 when
// it is empty, longer or not all digits.
std::int64_t number_of(std::string_view text, std::size_t most) noexcept {
    if (text.empty() || text.size() > most) return -1;
    std::int64_t number = 0;
    for (const char c : text) {
        if (!clf_detail::is_digit(c)) return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Seconds into the day of H:MM:SS or HH:MM:SS, or -1.
std::int64_t seconds_of_day(std::string_view time) noexcept {
    const std::size_t first = time.find(':');
    // The size is checked before time[first + 3] is read. "9:05:07" has its colon at 1 and 7
    // bytes, and gives 32707.
    if (first == std::string_view::npos || time.size() != first + 6 || time[first + 3] != ':') return -1;
    const std::int64_t hours = number_of(time.substr(0, first), 2);
    const std::int64_t minutes = number_of(time.substr(first + 1, 2), 2);
    const std::int64_t seconds = number_of(time.substr(first + 4, 2), 2);
    // Second 60 is let through for leap seconds, so the largest result is 86400.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 60) return -1;
    return (hours * 60 + minutes) * 60 + seconds;
}

constexpr std::size_t longest_year = longest_token[static_cast<std::size_t>(Field::year)];

}  // namespace

std::uint64_t record_time(const SourceRecord& record) noexcept {
    const std::int64_t year = number_of(record[Field::year], longest_year);
    const unsigned month = clf_detail::month_number(record[Field::month]);
    const std::int64_t day = number_of(record[Field::day], 2);
    const std::int64_t second = seconds_of_day(record[Field::time_of_day]);
    if (year < 0 || month == 0 || day < 1 || day > 31 || second < 0) return no_time;
    // Counted from 1: no_time is before every time.
    const auto days = (static_cast<std::uint64_t>(year) * 13 + month) * 32 + static_cast<std::uint64_t>(day);
    // A day has 86401 values, 0 to 86400, so 23:59:60 still comes just before the next day's
    // 00:00:00.
    return days * 86401 + static_cast<std::uint64_t>(second) + 1;
}

// Month and day are not looked at here, so a record may pass and still get no_time.
bool is_access_log_record(const SourceRecord& record) noexcept {
    return !record[Field::protocol].empty() && number_of(record[Field::year], longest_year) >= 0 &&
           seconds_of_day(record[Field::time_of_day]) >= 0;
}

void split_record_at(const char* line, const char* end, char* copy, SourceRecord& record) noexcept {
    std::size_t length = 0;
    // A dropped CR doesn't count towards max_record_length; the LF is kept.
    for (const char* at = line; at < end && length < max_record_length; ++at) {
        if (*at == '\r') continue;
        copy[length++] = *at;
        if (*at == '\n') break;
    }
    // The scanners read past the end of their text, so `copy` needs room for max_record_length and
    // text_padding bytes.
    std::memset(copy + length, 0, text_padding);
    split_source_line({copy, length}, record);
}

}  // namespace plovex
