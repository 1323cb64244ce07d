#include "source_record.hpp"

#include <bit>

#include "byte_scan.hpp"

namespace plovex {

// The text is scanned 64 bytes at a time for the bit masks of its spaces and
// of the LF or NUL that ends it; each space ends the token before it.
void split_source_line(std::string_view line, SourceRecord& record) {
    const char* const begin = line.data();
    std::size_t length = line.size();
    const char* token = begin;
    std::size_t field = 0;

    const auto take_token = [&](const char* stop) {
        const auto size = static_cast<std::size_t>(stop - token);
        const std::size_t longest = field_capacity[field] - 1;
        record.start_[field] = token;
        record.length_[field] = static_cast<std::uint16_t>(size < longest ? size : longest);
    };

    for (std::size_t offset = 0; offset < length; offset += scan_block) {
        const char* const block = begin + offset;
        const std::size_t left = length - offset;
        std::uint64_t inside = left >= scan_block ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        if (const std::uint64_t stops = match_mask<'\n', '\0'>(block) & inside) {
            const int first_stop = std::countr_zero(stops);
            inside &= (std::uint64_t{1} << first_stop) - 1;
            length = offset + static_cast<std::size_t>(first_stop);
        }
        for (std::uint64_t spaces = match_mask<' '>(block) & inside; spaces != 0; spaces &= spaces - 1) {
            const char* const stop = block + std::countr_zero(spaces);
            take_token(stop);
            token = stop + 1;
            if (++field == field_count) return;
        }
    }
    take_token(begin + length);
    for (++field; field < field_count; ++field) {
        record.start_[field] = begin + length;
        record.length_[field] = 0;
    }
}

}  // namespace plovex
