#include "text/source_record.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/byte_scan.hpp"

namespace plovex {

const char* record_end(const char* text, const char* end) noexcept {
    std::size_t characters = 0;
    while (text < end) {
        const std::size_t window = std::min(static_cast<std::size_t>(end - text), max_record_length - characters);
        const char* const found = find_first_of<'\r', '\n'>(text, window);
        characters += static_cast<std::size_t>(found - text);
        if (characters == max_record_length) return found;
        if (found == text + window) return nullptr;
        if (*found == '\n') return found + 1;
        text = found + 1;
    }
    return nullptr;
}

// CRs are rare inside a line: the text between them goes in one move (the
// ranges overlap when the stream moves its pending bytes to its front).
char* copy_without_carriage_returns(char* to, const char* from, const char* end) noexcept {
    while (from < end) {
        const char* const found = find_first_byte(from, '\r', static_cast<std::size_t>(end - from));
        const char* const stop = found == nullptr ? end : found;
        std::memmove(to, from, static_cast<std::size_t>(stop - from));
        to += stop - from;
        if (found == nullptr) break;
        from = found + 1;
    }
    return to;
}

std::size_t text_before_end_mark(const char* text, std::size_t length, bool& ended) noexcept {
    const char* const mark = find_first_byte(text, end_of_file_mark, length);
    ended = mark != nullptr;
    return ended ? static_cast<std::size_t>(mark - text) : length;
}

// A record ends at its LF, or at its max_record_length-th character.
void OpenRecord::add(const char* text, std::size_t length) noexcept {
    const char* from = text;
    if (const char* const last_lf = find_last_byte(text, '\n', length)) {
        from = last_lf + 1;
        characters_ = 0;
    }
    const char* const end = text + length;
    const auto carriage_returns = static_cast<std::size_t>(std::count(from, end, '\r'));
    characters_ = (characters_ + static_cast<std::size_t>(end - from) - carriage_returns) % max_record_length;
}

// The text is scanned 64 bytes at a time for the bit masks of its spaces and
// of its stops: a LF or NUL, or the end of the line. Each space before the
// first stop ends a token; the first stop ends the text.
void split_source_line(std::string_view line, SourceRecord& record) {
    const char* const begin = line.data();
    const std::size_t length = line.size();
    const char* token = begin;
    const char* end = begin + length;
    std::size_t field = 0;
    for (std::size_t offset = 0;; offset += scan_block) {
        const char* const block = begin + offset;
        std::uint64_t stops = match_mask<'\n', '\0'>(block);
        if (length - offset < scan_block) stops |= ~std::uint64_t{0} << (length - offset);
        std::uint64_t spaces = match_mask<' '>(block) & ((stops & (0 - stops)) - 1);
        for (; spaces != 0; spaces &= spaces - 1) {
            const char* const stop = block + std::countr_zero(spaces);
            const auto size = static_cast<std::size_t>(stop - token);
            record.start_[field] = token;
            record.length_[field] =
                static_cast<std::uint16_t>(size < longest_token[field] ? size : longest_token[field]);
            token = stop + 1;
            if (++field == field_count) return;
        }
        if (stops != 0) {
            end = block + std::countr_zero(stops);
            break;
        }
    }
    const auto size = static_cast<std::size_t>(end - token);
    record.start_[field] = token;
    record.length_[field] = static_cast<std::uint16_t>(size < longest_token[field] ? size : longest_token[field]);
    for (++field; field < field_count; ++field) {
        record.start_[field] = end;
        record.length_[field] = 0;
    }
}

}  // namespace plovex
