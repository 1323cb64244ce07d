/*
 * Keeps one damage and one warning text per source in fixed buffers, without allocating; the first
 * note of each kind stands and later ones are dropped.
 */
#include "byte_source.hpp"

#include <algorithm>
#include <charconv>

namespace plovex {

std::size_t ByteSource::note(char* to, std::string_view text, std::uint64_t offset) noexcept {
    constexpr std::string_view at = " at byte ";
    constexpr std::size_t digits = 20;
    // Leaves room for the offset, up to 20 digits in 64 bits: the text is cut to 1024 - 9 - 20 =
    // 995 bytes.
    const std::size_t length = std::min(text.size(), note_size - at.size() - digits);
    char* end = std::copy_n(text.data(), length, to);
    end = std::copy(at.begin(), at.end(), end);
    end = std::to_chars(end, to + note_size, offset).ptr;
    return static_cast<std::size_t>(end - to);
}

void ByteSource::note_damage(std::string_view text, std::uint64_t offset) noexcept {
    if (damage_length_ == 0) damage_length_ = note(damage_, text, offset);
}

void ByteSource::note_damage(std::string_view text) noexcept {
    if (damage_length_ != 0) return;
    damage_length_ = std::min(text.size(), note_size);
    std::copy_n(text.data(), damage_length_, damage_);
}

void ByteSource::note_warning(std::string_view text, std::uint64_t offset) noexcept {
    if (warning_length_ == 0) warning_length_ = note(warning_, text, offset);
}

}  // namespace plovex
