/*
 * Turns a split record into one log line through the header's put_line, with either its constant
 * texts or those a LineFormat prepared beforehand; a callback writes the request one token at a
 * time.
 */
#include "text/clf_line.hpp"

#include <algorithm>
#include <string_view>

namespace plovex {

namespace {

template <bool Formatted>
char* put_clf_line(const SourceRecord& record, char* out, const LineFormat* format) noexcept {
    // put_line indexes the parts in this order, which is not the record's own: there the month
    // comes before the day.
    const std::string_view date[] = {record[Field::day], record[Field::month], record[Field::year],
                                     record[Field::time_of_day]};
    using namespace clf_detail;
    return put_line<Formatted>(out, date, record[Field::host], format, [&record](char* request) {
        request = put<Field::method>(request, record[Field::method]);
        *request++ = ' ';
        request = put<Field::target>(request, record[Field::target]);
        *request++ = ' ';
        return put<Field::protocol>(request, record[Field::protocol]);
    });
}

}  // namespace

LineFormat::LineFormat(const LineSettings& settings) noexcept : strict_dates_(settings.strict_dates) {
    char* at = after_time;
    *at++ = ' ';
    at = std::copy(settings.zone.begin(), settings.zone.end(), at);
    for (const char c : {']', ' ', '"'}) *at++ = c;
    // With lf_only the text is 8 bytes, not 9. put_line still copies 9 but advances by the stored
    // length, so the extra zero byte falls past the line's end.
    const std::string_view request_end = settings.lf_only ? std::string_view("\" 200 0\n") : clf_detail::after_request;
    std::copy(request_end.begin(), request_end.end(), after_request);
    after_request_length = request_end.size();
}

char* format_clf_line(const SourceRecord& record, char* out) noexcept { return put_clf_line<false>(record, out, nullptr); }

char* format_clf_line(const SourceRecord& record, char* out, const LineFormat& format) noexcept {
    return put_clf_line<true>(record, out, &format);
}

}  // namespace plovex
