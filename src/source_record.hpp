#pragma once
// One input record: ten space-separated tokens, each kept in a field of
// fixed capacity (terminating NUL included).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovex {

enum class Field : std::uint8_t {
    lead_token, month, day, time_of_day, year, extra_token, host, method, target, protocol
};

inline constexpr std::size_t field_count = 10;
inline constexpr std::array<std::size_t, field_count> field_capacity = {12, 12, 12, 12, 8, 80, 80, 12, 1500, 12};

// Where each field starts in the record's one block of text.
inline constexpr std::array<std::size_t, field_count> field_offset = [] {
    std::array<std::size_t, field_count> offset{};
    for (std::size_t i = 1; i < field_count; ++i) offset[i] = offset[i - 1] + field_capacity[i - 1];
    return offset;
}();

class SourceRecord {
public:
    // The field's text, also NUL-terminated in place.
    std::string_view operator[](Field field) const noexcept {
        const auto index = static_cast<std::size_t>(field);
        return {text_.data() + field_offset[index], length_[index]};
    }

private:
    static constexpr std::size_t text_size = field_offset[field_count - 1] + field_capacity[field_count - 1];

    friend void split_source_line(std::string_view line, SourceRecord& record);

    std::array<std::uint16_t, field_count> length_{};
    std::array<char, text_size> text_{};
};

// Fills every field of `record` from `line`, up to its first NUL. A space
// moves to the next field; a LF is skipped; tokens after the tenth are
// dropped; a token longer than its field keeps its first capacity-1 bytes.
void split_source_line(std::string_view line, SourceRecord& record);

}  // namespace plovex
