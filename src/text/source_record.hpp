#pragma once
// One input record: where it ends in the text read, and its ten
// space-separated tokens, each kept in a field of fixed capacity (counted,
// as the log's format does, with room for a NUL).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovex {

// A record is at most this many characters: the line buffer less its NUL.
inline constexpr std::size_t max_record_length = 2047;

// The end of the record that starts at `text`: just past its LF, or past its
// max_record_length-th character, CRs not counted; nullptr when neither
// comes before `end`, which is followed by text_padding readable bytes.
const char* record_end(const char* text, const char* end) noexcept;

// Copies [from, end) to `to` (which may be `from` or before it) less its
// CRs, which are dropped wherever they stand; returns the copy's end.
char* copy_without_carriage_returns(char* to, const char* from, const char* end) noexcept;

// How much of `length` bytes of text counts: those before the first
// end_of_file_mark, which ends the text as its end does (`ended`).
std::size_t text_before_end_mark(const char* text, std::size_t length, bool& ended) noexcept;

// The record still open at the end of a text read in pieces, as
// record_end() cuts the records: its characters so far, CRs not counted.
// A text that ends inside a record is given the LF that ends it.
class OpenRecord {
public:
    void add(const char* text, std::size_t length) noexcept;
    bool is_open() const noexcept { return characters_ != 0; }
    void close() noexcept { characters_ = 0; }

private:
    std::size_t characters_ = 0;
};

enum class Field : std::uint8_t {
    lead_token,
    month,
    day,
    time_of_day,
    year,
    extra_token,
    host,
    method,
    target,
    protocol
};

inline constexpr std::size_t field_count = 10;

// A field's capacity, with room for the NUL.
constexpr std::size_t capacity_of(Field field) noexcept {
    switch (field) {
    case Field::year: return 8;
    case Field::extra_token:
    case Field::host: return 80;
    case Field::target: return 1500;
    case Field::lead_token:
    case Field::month:
    case Field::day:
    case Field::time_of_day:
    case Field::method:
    case Field::protocol: return 12;
    }
    return 0;
}

inline constexpr std::array<std::size_t, field_count> field_capacity = [] {
    std::array<std::size_t, field_count> capacity{};
    for (std::size_t i = 0; i < field_count; ++i) capacity[i] = capacity_of(static_cast<Field>(i));
    return capacity;
}();
inline constexpr std::array<std::size_t, field_count> longest_token = [] {
    std::array<std::size_t, field_count> longest{};
    for (std::size_t i = 0; i < field_count; ++i) longest[i] = field_capacity[i] - 1;
    return longest;
}();

// The fields of one record, each at most its capacity less one (the room a
// NUL terminator would take) long. A field is a view into the record text
// it was split from and stays valid as long as that text does; that text is
// followed by text_padding readable bytes.
class SourceRecord {
public:
    std::string_view operator[](Field field) const noexcept {
        const auto index = static_cast<std::size_t>(field);
        return {start_[index], length_[index]};
    }

private:
    friend void split_source_line(std::string_view line, SourceRecord& record);

    std::array<const char*, field_count> start_{};
    std::array<std::uint16_t, field_count> length_{};
};

// Fills every field of `record` from `line`, whose text ends at its first NUL
// or LF (a record holds a LF only as its last character). A space moves to
// the next field; tokens after the tenth are dropped; a token longer than
// its field keeps its first capacity-1 bytes and the rest is dropped. The
// line must be followed by text_padding readable bytes, as it is in the
// input buffer.
void split_source_line(std::string_view line, SourceRecord& record);

}  // namespace plovex
