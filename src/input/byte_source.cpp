#include "input/byte_source.hpp"

#include <algorithm>
#include <charconv>

namespace plovex {

void ByteSource::note_damage(std::string_view text, std::uint64_t offset) noexcept {
    if (damage_length_ != 0) return;
    constexpr std::string_view at = " at byte ";
    constexpr std::size_t digits = 20;
    const std::size_t length = std::min(text.size(), note_size - at.size() - digits);
    char* end = std::copy_n(text.data(), length, damage_);
    end = std::copy(at.begin(), at.end(), end);
    end = std::to_chars(end, damage_ + note_size, offset).ptr;
    damage_length_ = static_cast<std::size_t>(end - damage_);
}

void ByteSource::note_damage(std::string_view text) noexcept {
    if (damage_length_ != 0) return;
    damage_length_ = std::min(text.size(), note_size);
    std::copy_n(text.data(), damage_length_, damage_);
}

}  // namespace plovex
