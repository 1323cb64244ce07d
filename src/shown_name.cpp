/*
 * Copies a name into a fixed buffer, turning control bytes into backslash escapes and cutting long
 * names.
 */
#include "shown_name.hpp"

namespace plovex {

ShownName::ShownName(std::string_view name) noexcept {
    constexpr std::string_view letters = "abtnvfr";  // of 0x07 to 0x0d
    for (std::size_t i = 0; i < name.size() && i < most_name_bytes; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, pass unchanged where char is signed.
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte != 0x7f) {
            text_[length_++] = static_cast<char>(byte);
            continue;
        }
        text_[length_++] = '\\';
        if (byte >= 0x07 && byte <= 0x0d) {
            text_[length_++] = letters[byte - 0x07];
        } else if (byte == 0x1b) {
            text_[length_++] = 'e';
        } else {
            // Always three octal digits: 0x01 becomes \001 and 0x7f becomes \177.
            text_[length_++] = static_cast<char>('0' + (byte >> 6));
            text_[length_++] = static_cast<char>('0' + ((byte >> 3) & 7));
            text_[length_++] = static_cast<char>('0' + (byte & 7));
        }
    }
    // The limit counts bytes read, not written; text_ needs room for four per byte and these dots.
    if (name.size() > most_name_bytes) {
        for (const char dot : {'.', '.', '.'}) text_[length_++] = dot;
    }
}

}  // namespace plovex
