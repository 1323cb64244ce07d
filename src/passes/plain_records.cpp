#include "passes/plain_records.hpp"

#include <bit>
#include <cstddef>
#include <type_traits>

#include "text/byte_scan.hpp"
#include "text/clf_line.hpp"
#include "text/source_record.hpp"

namespace plovex {
namespace {

constexpr std::size_t longest_plain_record = max_record_length - 1;  // and its LF
constexpr std::size_t separators = field_count - 1;

std::string_view token(const char* const* token_end, Field field) noexcept {
    const auto index = static_cast<std::size_t>(field);
    const char* const start = token_end[index] + 1;
    return {start, static_cast<std::size_t>(token_end[index + 1] - start)};
}

bool fits(std::string_view text, Field field) noexcept {
    return text.size() <= longest_token[static_cast<std::size_t>(field)];
}

// The line of the plain record whose token ends are token_end[1] to
// token_end[10]; false if a written token is longer than its field. Inlined
// into both ways of writing the lines: called, it cost the straight path
// 4% (measured: see BENCHMARKS.md).
[[gnu::always_inline]] inline bool take_plain_record(const char* const* token_end, PlainRecord& line) noexcept {
    const std::string_view month = token(token_end, Field::month), day = token(token_end, Field::day),
                           time = token(token_end, Field::time_of_day), year = token(token_end, Field::year),
                           host = token(token_end, Field::host), method = token(token_end, Field::method),
                           target = token(token_end, Field::target), protocol = token(token_end, Field::protocol);
    if (!(fits(month, Field::month) && fits(day, Field::day) && fits(time, Field::time_of_day) &&
          fits(year, Field::year) && fits(host, Field::host) && fits(method, Field::method) &&
          fits(target, Field::target) && fits(protocol, Field::protocol))) {
        return false;
    }
    line = {{day, month, year, time},
            host,
            {method.data(), static_cast<std::size_t>(token_end[field_count] - method.data())},
            false};
    return true;
}

// The texts of the lines with `Formatted`: a copy of the pass's own, which
// the lines written cannot alias, so that they stay in registers (4% on one
// CPU); nothing without.
template <bool Formatted> using TextsOf = std::conditional_t<Formatted, LineFormat, std::nullptr_t>;

// One scan, 64 bytes at a time, finds the spaces and the control bytes
// together. Each control ends a record: the spaces before it are its token
// ends. The end of the text counts as a control byte, which no plain record
// holds.
//
// Hot: the compiler optimizes all of it for speed. Without, it took a long
// request's copy for cold and made it rep movs, 5% slower on one CPU.
template <bool Formatted>
[[gnu::hot]] ConvertedRun convert_plain(std::string_view text, char* out, const char* out_end,
                                        TextsOf<Formatted> texts) noexcept {
    const LineFormat* format = nullptr;
    std::size_t line_room = max_clf_line_length;
    if constexpr (Formatted) {
        format = &texts;
        line_room = format->line_room();
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* start = begin;  // of the record being split
    // token_end[1 + i] is the end of token i: its space, or for the tenth
    // the line's end. token_end[0] stands before the record, so that every
    // token starts after the end of the one before. Room for a block full
    // of spaces, which ends the straight path.
    const char* token_end[1 + field_count + scan_block];
    std::size_t spaces_seen = 0;
    std::uint64_t records = 0;
    std::uint64_t skip = 0;  // the LF of a CR LF that ended the last block
    PlainRecord line;
    // With escapes asked: the quotes and backslashes of the block not yet
    // given to a record, and whether the record being split had one in an
    // earlier block.
    std::uint64_t escapes = 0;
    bool record_escapes = false;
    const auto stopped = [&] { return ConvertedRun{static_cast<std::size_t>(start - begin), out, records}; };
    if (out_end - out < static_cast<std::ptrdiff_t>(line_room)) return stopped();
    token_end[0] = start - 1;
    for (const char* block = begin; block < end; block += scan_block) {
        if (block - start > static_cast<std::ptrdiff_t>(longest_plain_record)) return stopped();
        std::uint64_t spaces = 0;
        std::uint64_t controls = 0;
        if constexpr (Formatted) {
            controls = format->escapes() ? control_mask(block, spaces, escapes) : control_mask(block, spaces);
        } else {
            controls = control_mask(block, spaces);
        }
        const auto left = static_cast<std::size_t>(end - block);
        if (left < scan_block) controls |= ~std::uint64_t{0} << left;
        controls &= ~skip;
        skip = 0;
        for (;;) {
            const std::uint64_t before_control = (controls & (0 - controls)) - 1;
            for (std::uint64_t mine = spaces & before_control; mine != 0; mine &= mine - 1) {
                token_end[1 + spaces_seen++] = block + std::countr_zero(mine);
            }
            if (spaces_seen > separators) return stopped();  // an eleventh token
            if (controls == 0) {
                record_escapes = record_escapes || escapes != 0;
                break;
            }
            spaces &= ~before_control;

            const int at = std::countr_zero(controls);
            controls &= controls - 1;
            const char* const line_end = block + at;
            if (spaces_seen != separators || line_end == end ||
                static_cast<std::size_t>(line_end - start) > longest_plain_record) {
                return stopped();
            }
            const char* next = line_end + 1;
            if (*line_end == '\r' && next < end && *next == '\n') {
                ++next;
                controls &= ~(std::uint64_t{2} << at);
                skip = at == scan_block - 1 ? 1 : 0;
            } else if (*line_end != '\n') {
                return stopped();
            }
            token_end[field_count] = line_end;
            if (!take_plain_record(token_end, line)) return stopped();
            line.may_escape = record_escapes || (escapes & before_control) != 0;
            escapes &= ~before_control;
            record_escapes = false;
            out = format_plain_record<Formatted>(line, out, format);
            ++records;
            start = next;
            token_end[0] = start - 1;
            spaces_seen = 0;
            if (out_end - out < static_cast<std::ptrdiff_t>(line_room)) return stopped();
        }
    }
    return stopped();
}

}  // namespace

ConvertedRun convert_plain_records(std::string_view text, char* out, const char* out_end) noexcept {
    return convert_plain<false>(text, out, out_end, nullptr);
}

ConvertedRun convert_plain_records(std::string_view text, char* out, const char* out_end,
                                   const LineFormat& format) noexcept {
    return convert_plain<true>(text, out, out_end, format);
}

}  // namespace plovex
