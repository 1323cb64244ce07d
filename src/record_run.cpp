#include "record_run.hpp"

#include <cstring>

#include "byte_scan.hpp"
#include "clf_line.hpp"
#include "source_record.hpp"
#include "text_stream.hpp"

namespace plovex {

static_assert(record_scratch_size >= max_record_length + text_padding);

// Nearly every record holds no CR but the one before its LF, or none: it
// is then a view of the text, with the CR, if any, left out.
Taken take_record(std::string_view text, bool input_ends, std::string_view& record, std::size_t& consumed,
                  char* scratch) noexcept {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const std::size_t window = text.size() < max_record_length ? text.size() : max_record_length;
    const char* const found = find_first_of<'\r', '\n'>(begin, window);
    if (found < begin + window && *found == '\n') {
        consumed = static_cast<std::size_t>(found - begin) + 1;
        record = {begin, consumed};
        return Taken::record;
    }
    if (found == begin + window) {
        if (window == max_record_length || (input_ends && window > 0)) {
            consumed = window;
            record = {begin, window};
            return Taken::record;
        }
        consumed = window;
        return input_ends ? Taken::nothing : Taken::incomplete;
    }
    // A CR: the record is gathered without its CRs.
    auto kept = static_cast<std::size_t>(found - begin);
    std::memcpy(scratch, begin, kept);
    const char* next = found;
    bool ended = false;
    while (next < end && kept < max_record_length && !ended) {
        const char c = *next++;
        if (c == '\r') continue;
        scratch[kept++] = c;
        ended = c == '\n';
    }
    consumed = static_cast<std::size_t>(next - begin);
    if (!ended && kept < max_record_length && !input_ends) return Taken::incomplete;
    if (kept == 0) return Taken::nothing;
    record = {scratch, kept};
    return Taken::record;
}

// The common records go the straight path; each other record the careful
// one, which splits it into a SourceRecord first.
ConvertedRun convert_run(std::string_view text, bool input_ends, char* out, const char* out_end) noexcept {
    char scratch[record_scratch_size]{};
    SourceRecord fields;
    ConvertedRun run{0, out, 0};
    for (;;) {
        const ConvertedRun common = convert_common_records(text.substr(run.consumed), run.out, out_end);
        run.consumed += common.consumed;
        run.out = common.out;
        run.records += common.records;
        if (out_end - run.out < static_cast<std::ptrdiff_t>(max_clf_line_length)) return run;
        std::string_view record;
        std::size_t consumed = 0;
        const Taken taken = take_record(text.substr(run.consumed), input_ends, record, consumed, scratch);
        if (taken == Taken::incomplete) return run;
        run.consumed += consumed;
        if (taken == Taken::nothing) return run;
        split_source_line(record, fields);
        run.out = format_clf_line(fields, run.out);
        ++run.records;
    }
}

}  // namespace plovex
