/*
 * Puts a split record out as one log line and makes the texts that settings other than the
 * defaults change. Both format_clf_line() overloads go through put_clf_line(), which gives
 * put_line() the date and a callback for the request; a LineFormat adds its own texts and, when
 * strict, the escaping.
 */
#include "text/clf_line.hpp"

#include <algorithm>
#include <string_view>

namespace plovex {

namespace {

template <bool Formatted> char* put_clf_line(const SourceRecord& record, char* out, const LineFormat* format) noexcept {
    const std::string_view date[] = {record[Field::day], record[Field::month], record[Field::year],
                                     record[Field::time_of_day]};
    using namespace clf_detail;
    // True for each strict record: nothing has looked for quotes yet, so escaped_request() does.
    bool may_escape = false;
    if constexpr (Formatted) may_escape = format->escapes();
    return put_line<Formatted>(out, date, record[Field::host], format, may_escape, [&record](char* request) {
        // put() may write past the field's end, so each space goes in after the field before it.
        request = put<Field::method>(request, record[Field::method]);
        *request++ = ' ';
        request = put<Field::target>(request, record[Field::target]);
        *request++ = ' ';
        return put<Field::protocol>(request, record[Field::protocol]);
    });
}

}  // namespace

LineFormat::LineFormat(const LineSettings& settings) noexcept
        : strict_(settings.strict), line_room_(clf_line_room(settings)) {
    char* at = after_time;
    *at++ = ' ';
    at = std::copy(settings.zone.begin(), settings.zone.end(), at);
    for (const char c : {']', ' ', '"'}) *at++ = c;
    const std::string_view request_end = settings.lf_only ? std::string_view("\" 200 0\n") : clf_detail::after_request;
    // put_line() copies nine bytes but moves on by after_request_length: with LF alone that is 8,
    // and the ninth is left behind the end.
    std::copy(request_end.begin(), request_end.end(), after_request);
    after_request_length = request_end.size();
}

char* LineFormat::escaped_request(char* request, char* end) const noexcept {
    const char* const first = find_first_of<'"', '\\'>(request, static_cast<std::size_t>(end - request));
    if (first == end) return end;
    std::size_t escapes = 0;
    for (const char* at = first; at != end; ++at) escapes += static_cast<std::size_t>((*at == '"') | (*at == '\\'));
    char* const escaped_end = end + escapes;
    // From the back, so that no byte is overwritten before it is read: a"b grows from 3 bytes to
    // 4, b moving to index 3, the quote to 2, its backslash to 1.
    for (char* to = escaped_end; end != request;) {
        const char c = *--end;
        *--to = c;
        if (c == '"' || c == '\\') *--to = '\\';
    }
    return escaped_end;
}

char* format_clf_line(const SourceRecord& record, char* out) noexcept {
    return put_clf_line<false>(record, out, nullptr);
}

char* format_clf_line(const SourceRecord& record, char* out, const LineFormat& format) noexcept {
    return put_clf_line<true>(record, out, &format);
}

}  // namespace plovex
