#include "input/byte_source.hpp"

#include "text/fixed_text.hpp"

namespace plovex {

void ByteSource::note_damage(std::string_view text, std::uint64_t offset) noexcept {
    if (damage_length_ != 0) return;
    // The place is never cut off: the text is, when it is too long.
    constexpr std::string_view at = " at byte ";
    constexpr std::size_t digits = 20;
    damage_length_ = put_text(damage_, note_size, {text.substr(0, note_size - 1 - at.size() - digits), at, Decimal(offset)});
}

void ByteSource::note_damage(std::string_view text) noexcept {
    if (damage_length_ != 0) return;
    damage_length_ = put_text(damage_, note_size, {text});
}

}  // namespace plovex
