#pragma once
// One Common Log Format line per record:
//   host - - [day/month/year:time +0600] "method target protocol" 200 0 CR LF

#include <array>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <string_view>

#include "text/byte_scan.hpp"
#include "text/line_settings.hpp"
#include "text/source_record.hpp"

namespace plovex {

namespace clf_detail {

// The fixed texts around the fields, and the separators between them.
inline constexpr char before_date[] = " - - [";
inline constexpr char after_time[] = " +0600] \"";
inline constexpr char after_request[] = "\" 200 0\r\n";
inline constexpr std::size_t date_separators = 3;     // day/month/year:time
inline constexpr std::size_t request_separators = 2;  // method target protocol
inline constexpr std::size_t fixed_text_length =
    sizeof before_date - 1 + sizeof after_time - 1 + sizeof after_request - 1 + date_separators + request_separators;

// A month's name in any case as one key: its three bytes with their case
// bit set. Only letters give a letter with it, so a key that is a name's
// comes of that name's letters alone ("JAN", "jan", "jAn").
constexpr unsigned month_key(const char* name) noexcept {
    return (static_cast<unsigned>(static_cast<unsigned char>(name[0])) << 16 |
            static_cast<unsigned>(static_cast<unsigned char>(name[1])) << 8 |
            static_cast<unsigned>(static_cast<unsigned char>(name[2]))) |
           0x202020u;
}
// A multiplication that gives each of the twelve keys a slot of its own.
constexpr unsigned month_slot(unsigned key) noexcept { return (key * 331520u) >> 27; }

// Room to copy a field's first move from: the texts are shorter.
inline constexpr std::size_t text_room = 32;
inline constexpr char month_names[12][text_room] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
struct MonthSlot {
    unsigned key = 0;  // no name's
    unsigned number = 0;
};
inline constexpr std::array<MonthSlot, 32> month_slots = [] {
    std::array<MonthSlot, 32> slots{};
    for (unsigned number = 1; number <= 12; ++number) {
        const char* const name = month_names[number - 1];
        MonthSlot& slot = slots[month_slot(month_key(name))];
        if (slot.number != 0) throw "two months in one slot";
        slot = {month_key(name), number};
    }
    return slots;
}();

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The month from 1 to 12 that a name in any case ("Jan", "JAN", "jan")
// or a number from 1 to 12, with or without its leading zero, gives; 0
// for any other text.
constexpr unsigned month_number(std::string_view month) noexcept {
    if (month.size() == 3) {
        const MonthSlot& slot = month_slots[month_slot(month_key(month.data()))];
        return slot.key == month_key(month.data()) ? slot.number : 0;
    }
    if (month.empty() || month.size() > 2 || !is_digit(month[0]) || (month.size() == 2 && !is_digit(month[1]))) {
        return 0;
    }
    const auto digit = [&](std::size_t at) { return static_cast<unsigned>(month[at] - '0'); };
    const unsigned number = month.size() == 1 ? digit(0) : digit(0) * 10 + digit(1);
    return number <= 12 ? number : 0;
}

}  // namespace clf_detail

// Room for the longest line: every field full (more than the eight written)
// and the fixed texts with the CR LF.
inline constexpr std::size_t max_clf_line_length =
    std::accumulate(field_capacity.begin(), field_capacity.end(), std::size_t{0}) + clf_detail::fixed_text_length;
// With --strict, every byte of the request may be escaped.
inline constexpr std::size_t max_strict_clf_line_length =
    max_clf_line_length + longest_token[static_cast<std::size_t>(Field::method)] +
    longest_token[static_cast<std::size_t>(Field::target)] + longest_token[static_cast<std::size_t>(Field::protocol)];
// The room a line written as `settings` ask may take. The passes stop and
// flush by it: the defaults' room, as it always was, keeps where their
// writes and a compressed output's members fall.
constexpr std::size_t clf_line_room(const LineSettings& settings) noexcept {
    return settings.strict ? max_strict_clf_line_length : max_clf_line_length;
}

// The texts of a line that settings other than the defaults change, made
// once for a run of records: the zone's, the line end's, and with strict
// dates a one-digit day padded with a zero, a month number from 1 to 12
// (with or without its leading zero) or a month's name in any case written
// as its English name, and a '"' or '\' in the request escaped as Apache
// writes them, \" and \\.
class LineFormat {
public:
    explicit LineFormat(const LineSettings& settings) noexcept;

    static constexpr std::size_t text_room = clf_detail::text_room;

    std::string_view day(std::string_view day) const noexcept {
        if (!strict_ || day.size() != 1 || !clf_detail::is_digit(day[0])) return day;
        return {padded_days[day[0] - '0'], 2};
    }
    std::string_view month(std::string_view month) const noexcept {
        if (!strict_) return month;
        // A name's letters in its own case ("Jan") are the name: the
        // common case, looked at first.
        if (month.size() == 3 && (month[0] & 0x20) == 0 && (month[1] & month[2] & 0x20) != 0) return month;
        const unsigned number = clf_detail::month_number(month);
        return number == 0 ? month : std::string_view(clf_detail::month_names[number - 1], 3);
    }
    bool escapes() const noexcept { return strict_; }
    std::size_t line_room() const noexcept { return line_room_; }
    // With escapes(): the request written at [request, end), its quotes
    // and backslashes escaped in place; the new end. There is room: see
    // line_room(). Out of the straight path's line: few records need it.
    char* escaped_request(char* request, char* end) const noexcept;

    char after_time[text_room]{};     // " +0600] \"", 9 bytes
    char after_request[text_room]{};  // "\" 200 0" and the line end
    std::size_t after_request_length = 0;

private:
    static constexpr char padded_days[10][text_room] = {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09"};

    bool strict_;
    std::size_t line_room_;
};

// Writes the line at `out` and returns its end; up to text_padding bytes
// past the line's room (clf_line_room()) may be written over.
char* format_clf_line(const SourceRecord& record, char* out) noexcept;
// The same, as `format` asks.
char* format_clf_line(const SourceRecord& record, char* out, const LineFormat& format) noexcept;

// The written fields of a plain record (plain_records.hpp), whose method,
// target and protocol stand in its text as one range, "method target
// protocol", none of them cut: the request.
struct PlainRecord {
    std::string_view date[4];  // day, month, year, time of day
    std::string_view host;
    std::string_view request;
    bool may_escape = false;  // escapes are asked, and the record may hold a quote or a backslash
};

namespace clf_detail {
// A field's first move: most fields fit it whole, the short ones always,
// a host nearly always, a target mostly.
inline constexpr std::size_t short_field_move = 16;
inline constexpr std::size_t host_move = 32;
inline constexpr std::size_t target_move = 128;

template <Field Which> inline char* put(char* out, std::string_view field) noexcept {
    constexpr std::size_t longest = longest_token[static_cast<std::size_t>(Which)];
    constexpr std::size_t head = longest < short_field_move           ? short_field_move
                                 : longest < capacity_of(Field::host) ? host_move
                                                                      : target_move;
    return copy_padded<head>(out, field.data(), field.size());
}

template <std::size_t Size> inline char* put(char* out, const char (&text)[Size]) noexcept {
    std::memcpy(out, text, Size - 1);
    return out + Size - 1;
}

// host - - [day/month/year:time +0600] "request" 200 0 CR LF, with the
// request written by put_request. Fields never hold a LF, so the line goes
// into the buffer as it stands and ends with the CR LF of the text stream
// written directly. A field's copy may run past its end into room the next
// piece, or the buffer's padding, takes. With `Formatted`, the texts and
// the dates are `format`'s, and the request is escaped when `may_escape`
// (it may hold a quote or a backslash); without, the defaults' are
// constants.
template <bool Formatted, typename PutRequest>
[[gnu::always_inline]] inline char* put_line(char* out, const std::string_view (&date)[4], std::string_view host,
                                             [[maybe_unused]] const LineFormat* format,
                                             [[maybe_unused]] bool may_escape, PutRequest put_request) noexcept {
    out = put<Field::host>(out, host);
    out = put(out, before_date);
    if constexpr (Formatted) {
        out = put<Field::day>(out, format->day(date[0]));
        *out++ = '/';
        out = put<Field::month>(out, format->month(date[1]));
    } else {
        out = put<Field::day>(out, date[0]);
        *out++ = '/';
        out = put<Field::month>(out, date[1]);
    }
    *out++ = '/';
    out = put<Field::year>(out, date[2]);
    *out++ = ':';
    out = put<Field::time_of_day>(out, date[3]);
    if constexpr (Formatted) {
        std::memcpy(out, format->after_time, sizeof after_time - 1);
        char* const request = out + sizeof after_time - 1;
        out = put_request(request);
        if (may_escape) out = format->escaped_request(request, out);
        std::memcpy(out, format->after_request, sizeof after_request - 1);
        return out + format->after_request_length;
    } else {
        out = put(out, after_time);
        out = put_request(out);
        return put(out, after_request);
    }
}

}  // namespace clf_detail

// The same line as format_clf_line() makes of that record (as `format`
// asks, with `Formatted`); inline, for the straight path.
template <bool Formatted = false>
[[gnu::always_inline]] inline char* format_plain_record(const PlainRecord& line, char* out,
                                                        const LineFormat* format = nullptr) noexcept {
    // Short requests take one move, long ones few steps (measured on both
    // kinds of log: see BENCHMARKS.md).
    return clf_detail::put_line<Formatted>(out, line.date, line.host, format, line.may_escape, [&line](char* request) {
        constexpr std::size_t short_request = 64;
        constexpr std::size_t long_request_step = 32;
        const std::size_t size = line.request.size();
        if (size <= short_request) return copy_padded<short_request>(request, line.request.data(), size);
        return copy_padded<clf_detail::target_move, long_request_step>(request, line.request.data(), size);
    });
}

}  // namespace plovex
