#include "input/log_check.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "formats/format_table.hpp"
#include "input/input.hpp"
#include "platform/system_calls.hpp"
#include "text/byte_scan.hpp"
#include "text/source_record.hpp"

namespace plovex {
namespace {

constexpr std::string_view refusal_of_a_log = "holds an access log, not plovex's output; not overwritten";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// "10:20:30", or with one-digit hours, minutes or seconds: "9:5:0".
bool is_time_of_day(std::string_view text) noexcept {
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (text.empty() || text[0] != ':') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[digits])) ++digits;
        if (digits == 0 || digits > 2) return false;
        text.remove_prefix(digits);
    }
    return text.empty();
}

bool is_year(std::string_view text) noexcept {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), is_digit);
}

// Whether the text's first line, at most a record long, is a log's record.
// The text is followed by text_padding readable bytes.
bool starts_with_a_log_record(std::string_view text) {
    const std::size_t line_end = text.find('\n');
    SourceRecord record;
    split_source_line(text.substr(0, std::min({line_end, text.size(), max_record_length})), record);
    return is_time_of_day(record[Field::time_of_day]) && is_year(record[Field::year]);
}

// The first line of a compressed output, through the input's own reading.
Failure refuse_a_compressed_log(const char* name, const OpenFile& output) {
    Input input;
    if (const Failure failure = input.open(name)) {
        return failure.error_number() == ENOMEM && !failure.has_words() ? failure : Failure();
    }
    if (!same_file(input.file().status, output.status)) return {};
    InputStream& stream = input.stream();
    while (stream.pending().find('\n') == std::string_view::npos && stream.pending().size() < max_record_length &&
           !stream.at_end()) {
        if (stream.fill() != FillResult::filled) return {};
    }
    return starts_with_a_log_record(stream.pending()) ? Failure::because({refusal_of_a_log}) : Failure();
}

}  // namespace

Failure refuse_an_access_log(const char* name, const OpenFile& output) {
    if (!output.is_regular() || output.shared || output.status.size == 0) return {};
    // A plain output is read here, by a descriptor of its own: no buffer
    // is taken and no read of the run's is made for it.
    const FileDescriptor reading(open_to_read(name));
    FileStatus status;
    if (!reading.is_open() || file_status(reading.get(), status) != 0 || !same_file(status, output.status)) return {};
    // As much as a record holds, or the whole of a shorter file.
    char first[max_record_length + text_padding] = {};
    std::size_t length = 0;
    while (length < max_record_length) {
        const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] {
            return read_at(reading.get(), first + length, max_record_length - length, static_cast<off_t>(length));
        });
        if (count <= 0) break;
        length += static_cast<std::size_t>(count);
    }
    const std::string_view text(first, length);
    if (format_of_content(text.substr(0, format_mark_size)) != InputFormat::text)
        return refuse_a_compressed_log(name, output);
    return starts_with_a_log_record(text) ? Failure::because({refusal_of_a_log}) : Failure();
}

}  // namespace plovex
