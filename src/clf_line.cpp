#include "clf_line.hpp"

#include <cstring>
#include <string_view>

#include "byte_scan.hpp"

namespace plovex {
namespace {

char* put(char* out, std::string_view field) noexcept { return copy_padded(out, field.data(), field.size()); }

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
    out = put(out, record[Field::host]);
    out = put(out, " - - [");
    out = put(out, record[Field::day]);
    *out++ = '/';
    out = put(out, record[Field::month]);
    *out++ = '/';
    out = put(out, record[Field::year]);
    *out++ = ':';
    out = put(out, record[Field::time_of_day]);
    out = put(out, " +0600] \"");
    out = put(out, record[Field::method]);
    *out++ = ' ';
    out = put(out, record[Field::target]);
    *out++ = ' ';
    out = put(out, record[Field::protocol]);
    out = put(out, "\" 200 0\r\n");
    output.commit(out);
}

}  // namespace plovex
