/*
 * Writes the line straight into the caller's buffer: the date and host go to put_line as views,
 * the request as a callable that writes from a given place and returns where it stopped.
 */
#include "clf_line.hpp"

#include <string_view>

namespace plovex {

char* format_clf_line(const SourceRecord& record, char* out) noexcept {
    const std::string_view date[] = {record[Field::day], record[Field::month], record[Field::year],
                                     record[Field::time_of_day]};
    using namespace clf_detail;
    return put_line(out, date, record[Field::host], [&record](char* request) {
        request = put<Field::method>(request, record[Field::method]);
        *request++ = ' ';
        request = put<Field::target>(request, record[Field::target]);
        *request++ = ' ';
        return put<Field::protocol>(request, record[Field::protocol]);
    });
}

}  // namespace plovex
