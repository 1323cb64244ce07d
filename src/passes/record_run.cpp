#include "passes/record_run.hpp"

#include <cstring>

#include "text/clf_line.hpp"
#include "passes/plain_records.hpp"

namespace plovex {

// Nearly every record holds no CR: it is then a view of the text.
Taken take_record(std::string_view text, bool input_ends, std::string_view& record, std::size_t& consumed,
                  char* scratch) noexcept {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* stop = record_end(begin, end);
    if (stop == nullptr) {
        if (!input_ends) return Taken::incomplete;
        stop = end;
    }
    consumed = static_cast<std::size_t>(stop - begin);
    if (find_first_byte(begin, '\r', consumed) == nullptr) {
        record = {begin, consumed};
        return consumed == 0 ? Taken::nothing : Taken::record;
    }
    const auto kept = static_cast<std::size_t>(copy_without_carriage_returns(scratch, begin, stop) - scratch);
    if (kept == 0) return Taken::nothing;
    record = {scratch, kept};
    return Taken::record;
}

namespace {

// The plain records go the straight path; each other record the careful
// one, which splits it into a SourceRecord first. With `Formatted`, the
// lines are written as `format` asks; without, as the defaults' constants.
template <bool Formatted>
ConvertedRun convert(std::string_view text, bool input_ends, char* out, const char* out_end,
                     const LineFormat* format) noexcept {
    char scratch[record_scratch_size]{};
    SourceRecord fields;
    ConvertedRun run{0, out, 0};
    std::size_t line_room = max_clf_line_length;
    if constexpr (Formatted) line_room = format->line_room();
    for (;;) {
        ConvertedRun plain{};
        if constexpr (Formatted) {
            plain = convert_plain_records(text.substr(run.consumed), run.out, out_end, *format);
        } else {
            plain = convert_plain_records(text.substr(run.consumed), run.out, out_end);
        }
        run.consumed += plain.consumed;
        run.out = plain.out;
        run.records += plain.records;
        if (out_end - run.out < static_cast<std::ptrdiff_t>(line_room)) return run;
        std::string_view record;
        std::size_t consumed = 0;
        const Taken taken = take_record(text.substr(run.consumed), input_ends, record, consumed, scratch);
        if (taken == Taken::incomplete) return run;
        run.consumed += consumed;
        if (taken == Taken::nothing) return run;
        split_source_line(record, fields);
        if constexpr (Formatted) {
            run.out = format_clf_line(fields, run.out, *format);
        } else {
            run.out = format_clf_line(fields, run.out);
        }
        ++run.records;
    }
}

}  // namespace

// The defaults' path is the one the lines of every run took before there
// were settings: it costs nothing unused.
ConvertedRun convert_run(std::string_view text, bool input_ends, char* out, const char* out_end,
                         const LineSettings& settings) noexcept {
    if (settings == LineSettings{}) return convert<false>(text, input_ends, out, out_end, nullptr);
    const LineFormat format(settings);
    return convert<true>(text, input_ends, out, out_end, &format);
}

}  // namespace plovex
