#include "source_record.hpp"

namespace plovex {

void split_source_line(std::string_view line, SourceRecord& record) {
    const char* next = line.data();
    const char* const end = next + line.size();
    std::size_t field = 0;
    std::size_t length = 0;
    char* text = record.text_.data();
    std::size_t room = field_capacity[0] - 1;
    record.length_.fill(0);
    for (; next < end; ++next) {
        const char c = *next;
        if (c == '\0') break;
        if (c == ' ') {
            text[length] = '\0';
            record.length_[field] = static_cast<std::uint16_t>(length);
            if (++field == field_count) return;
            text = record.text_.data() + field_offset[field];
            room = field_capacity[field] - 1;
            length = 0;
        } else if (c != '\n' && length < room) {
            text[length++] = c;
        }
    }
    text[length] = '\0';
    record.length_[field] = static_cast<std::uint16_t>(length);
    for (++field; field < field_count; ++field) record.text_[field_offset[field]] = '\0';
}

}  // namespace plovex
