#include "clf_line.hpp"

#include <cstring>
#include <string_view>

#include "byte_scan.hpp"

namespace plovex {
namespace {

// Most fields fit the first move whole: the short ones always, a host
// nearly always, a target mostly.
template <Field Which>
char* put(char* out, const SourceRecord& record) noexcept {
    constexpr std::size_t longest = field_capacity[static_cast<std::size_t>(Which)] - 1;
    constexpr std::size_t head = longest < 16 ? 16 : longest < 80 ? 32 : 128;
    const std::string_view field = record[Which];
    return copy_padded<head>(out, field.data(), field.size());
}

template <std::size_t Size>
char* put(char* out, const char (&text)[Size]) noexcept {
    std::memcpy(out, text, Size - 1);
    return out + Size - 1;
}

}  // namespace

// Fields never hold a LF, so the line goes into the buffer as it stands and
// ends with the CR LF of the text stream written directly. A field's copy
// may run past its end into room the next piece, or the buffer's padding,
// takes.
void format_clf_line(const SourceRecord& record, OutputStream& output) {
    char* out = output.reserve(max_clf_line_length);
    out = put<Field::host>(out, record);
    out = put(out, " - - [");
    out = put<Field::day>(out, record);
    *out++ = '/';
    out = put<Field::month>(out, record);
    *out++ = '/';
    out = put<Field::year>(out, record);
    *out++ = ':';
    out = put<Field::time_of_day>(out, record);
    out = put(out, " +0600] \"");
    out = put<Field::method>(out, record);
    *out++ = ' ';
    out = put<Field::target>(out, record);
    *out++ = ' ';
    out = put<Field::protocol>(out, record);
    out = put(out, "\" 200 0\r\n");
    output.commit(out);
}

}  // namespace plovex
