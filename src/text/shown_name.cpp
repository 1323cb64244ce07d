/*
 * Builds the console text of a name in one pass, appending to a buffer inside the object. ASCII is
 * judged byte by byte; from 0x80 on, the pass first asks whether a whole UTF-8 sequence starts
 * there, and then decides between copying and escaping. Input is capped before the pass, so the
 * buffer needs no check as it fills.
 */
#include "text/shown_name.hpp"

namespace plovex {
namespace {

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xc0) == 0x80; }

// The length of the UTF-8 sequence that starts at name[at], or 0 when none
// does.
std::size_t utf8_length(std::string_view name, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(name[at]);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    // A sequence cut short by the end of the name counts as none, so its bytes are then judged one
    // by one.
    if (length == 0 || at + length > name.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(static_cast<unsigned char>(name[at + i]))) return 0;
    }
    return length;
}

}  // namespace

ShownName::ShownName(std::string_view name, Backslash backslash) noexcept {
    constexpr std::string_view letters = "abtnvfr";  // of 0x07 to 0x0d
    const auto escape = [&](unsigned char byte) {
        text_[length_++] = '\\';
        if (byte >= 0x07 && byte <= 0x0d) {
            text_[length_++] = letters[byte - 0x07];
        } else if (byte == 0x1b) {
            text_[length_++] = 'e';
        } else if (byte == '\\') {
            text_[length_++] = '\\';
        } else {
            // Three octal digits even for small values, so a digit that follows in the name cannot
            // join the escape: 0x9b gives \233.
            text_[length_++] = static_cast<char>('0' + (byte >> 6));
            text_[length_++] = static_cast<char>('0' + ((byte >> 3) & 7));
            text_[length_++] = static_cast<char>('0' + (byte & 7));
        }
    };
    // An escape takes at most four bytes, so 4096 bytes of name and the three dots just fill
    // text_.
    const std::size_t shown = name.size() < most_name_bytes ? name.size() : most_name_bytes;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f || (byte == '\\' && backslash == Backslash::escaped)) {
                escape(byte);
            } else {
                text_[length_++] = static_cast<char>(byte);
            }
            continue;
        }
        // A C1 control (0x80-0x9F) is one to a terminal, raw or in UTF-8;
        // every other character outside ASCII is shown as it is.
        const std::size_t sequence = utf8_length(name.substr(0, shown), i);
        // U+009B, the bytes 0xc2 0x9b, comes out as \302\233.
        if (sequence == 2 && byte == 0xc2 && static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            escape(byte);
            escape(static_cast<unsigned char>(name[++i]));
        } else if (sequence > 0) {
            for (std::size_t end = i + sequence; i < end; ++i) text_[length_++] = name[i];
            // The copy leaves i past the sequence, and the outer loop adds one more.
            --i;
        } else if (byte <= 0x9f) {
            escape(byte);
        } else {
            text_[length_++] = static_cast<char>(byte);
        }
    }
    if (name.size() > most_name_bytes) {
        for (const char dot : {'.', '.', '.'}) text_[length_++] = dot;
    }
}

}  // namespace plovex
