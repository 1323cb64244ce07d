// libFuzzer target: arbitrary bytes through the whole conversion in memory
// (input rules, records, splitting, writing), checked against a byte-by-byte
// model of the formats and against the properties every output must have.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "passes/parallel_pass.hpp"
#include "passes/sequential_pass.hpp"
#include "text/source_record.hpp"
#include "input/file_bytes.hpp"
#include "fuzz/memory_calls.hpp"
#include "input/input_stream.hpp"
#include "console/console_stream.hpp"
#include "output/output_sink.hpp"

namespace {

using namespace plovex;

using namespace plovex::fuzzing;

// The formats as their rules read, one byte at a time.
std::vector<std::string> model_records(std::string_view input) {
    std::string text;
    for (const char c : input) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    std::vector<std::string> records;
    std::string record;
    for (const char c : text) {
        record += c;
        if (c == '\n' || record.size() == max_record_length) records.push_back(std::exchange(record, {}));
    }
    if (!record.empty()) records.push_back(record);
    return records;
}

std::string line_end(const LineSettings& settings) { return settings.lf_only ? "\n" : "\r\n"; }

// --strict's dates: a one-digit day padded, a month number from 1 to 12
// or a month's name in any case named; anything else as read.
std::string strict_day(const std::string& day) {
    return day.size() == 1 && std::isdigit(static_cast<unsigned char>(day[0])) ? "0" + day : day;
}
std::string strict_month(const std::string& month) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month.size() == 3) {
        for (const char* name : names) {
            if (std::equal(month.begin(), month.end(), name, [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return name;
            }
        }
        return month;
    }
    if (month.empty() || month.size() > 2 ||
        !std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return month;
    }
    const int number = std::stoi(month);
    return number >= 1 && number <= 12 ? names[number - 1] : month;
}

// --strict's request: a quote or a backslash escaped by a backslash.
std::string strict_request(const std::string& request) {
    std::string escaped;
    for (const char c : request) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string model_line(const std::string& record, const LineSettings& settings) {
    std::array<std::string, field_count> field;
    std::size_t position = 0;
    for (const char c : record) {
        if (c == '\0') break;
        if (c == ' ') {
            ++position;
        } else if (c != '\n' && position < field_count && field[position].size() < field_capacity[position] - 1) {
            field[position] += c;
        }
    }
    if (settings.strict) {
        field[2] = strict_day(field[2]);
        field[1] = strict_month(field[1]);
        for (const std::size_t request : {7, 8, 9}) field[request] = strict_request(field[request]);
    }
    const std::string zone(settings.zone.data(), settings.zone.size());
    return field[6] + " - - [" + field[2] + "/" + field[1] + "/" + field[4] + ":" + field[3] + " " + zone + "] \"" +
           field[7] + " " + field[8] + " " + field[9] + "\" 200 0" + line_end(settings);
}

// Fields hold no space, so a line is ten space-separated parts around the
// fixed texts, whatever the fields hold.
void check_skeleton(std::string_view line, const LineSettings& settings) {
    check(line.ends_with("\" 200 0" + line_end(settings)), "line ends with the status, size and its line end");
    line.remove_suffix(line_end(settings).size());
    check(line.find_first_of(std::string_view("\r\n\x1a\0", 4)) == std::string_view::npos,
          "no CR, LF, Ctrl-Z or NUL inside a line");
    std::vector<std::string_view> parts;
    for (std::size_t space; (space = line.find(' ')) != std::string_view::npos; line.remove_prefix(space + 1)) {
        parts.push_back(line.substr(0, space));
    }
    parts.push_back(line);
    check(parts.size() == 10, "ten space-separated parts");
    check(parts[0].size() <= 79, "host within its capacity");
    check(parts[1] == "-" && parts[2] == "-", "identity and user are -");
    check(parts[3].starts_with('[') && parts[3].size() <= 1 + 11 + 1 + 11 + 1 + 7 + 1 + 11, "date within capacities");
    check(std::count(parts[3].begin(), parts[3].end(), '/') >= 2 && parts[3].find(':') != std::string_view::npos,
          "date has its / / :");
    check(parts[4] == std::string(settings.zone.data(), settings.zone.size()) + "]", "the zone asked for");
    // --strict may escape every byte of the request.
    const std::size_t widen = settings.strict ? 2 : 1;
    check(parts[5].starts_with('"') && parts[5].size() <= 1 + 11 * widen, "method within its capacity");
    check(parts[6].size() <= 1499 * widen, "target within its capacity");
    check(parts[7].ends_with('"') && parts[7].size() <= 11 * widen + 1, "protocol within its capacity");
    check(parts[8] == "200" && parts[9] == "0", "fixed status and size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets how much each read returns, so that records and
    // CR LF pairs fall across block ends in every way.
    read_size = 1 + std::size_t{data[0]} * 67;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    pending_input = input;
    written.clear();
    console_written.clear();
    use_memory_calls();

    // The whole pass: common records the straight path, the others the
    // careful one; the lines as the first byte's high bits ask.
    LineSettings settings;
    settings.strict = (data[0] & 0x80) != 0;
    settings.lf_only = (data[0] & 0x40) != 0;
    if ((data[0] & 0x20) != 0) settings.zone = {'-', '0', '5', '3', '0'};
    std::uint64_t records = 0;
    {
        FileBytes bytes(input_fd);
        InputStream in(bytes);
        OutputSink out(output_fd);
        ConsoleStream console(console_fd);
        Progress progress(console);
        check(convert_records(in, out, progress, settings) == Outcome::converted, "input ends without failing");
        records = progress.records_written();
        check(out.flush() && console.flush(), "output written");
    }
    // The parallel pass, with chunks of 1 to 256 bytes so that they are cut
    // everywhere, gives the same bytes.
    const std::string sequential_output = written;
    const std::string sequential_console = console_written;
    pending_input = input;
    written.clear();
    console_written.clear();
    std::uint64_t parallel_records = 0;
    {
        FileBytes bytes(input_fd);
        InputStream in(bytes);
        OutputSink out(output_fd);
        ConsoleStream console(console_fd);
        Progress progress(console);
        const Parallelism parallelism{2, 1 + std::size_t{data[0]}};
        const std::optional<ParallelEnd> end = convert_records_in_parallel(in, out, progress, parallelism, settings);
        check(end && end->outcome == Outcome::converted && !end->join_failure, "parallel pass ends without failing");
        parallel_records = progress.records_written();
        check(out.flush() && console.flush(), "parallel output written");
    }
    check(parallel_records == records && written == sequential_output && console_written == sequential_console,
          "parallel pass as the sequential one");

    std::string marks;
    for (std::uint64_t mark = 100; mark <= records; mark += 100) {
        marks += '*';
        if (mark % 5000 == 0) marks += " " + std::to_string(mark) + " lines processed\r\n";
    }
    check(console_written == marks, "a mark for every 100th record, a progress line for every 5000th");

    std::size_t lines = 0;
    for (std::size_t start = 0; start < written.size(); ++lines) {
        const std::size_t end = written.find('\n', start);
        check(end != std::string::npos, "output ends with a line end");
        check_skeleton(std::string_view(written).substr(start, end + 1 - start), settings);
        start = end + 1;
    }
    check(lines == records, "one line per record");

    std::string expected;
    for (const std::string& record : model_records(input)) expected += model_line(record, settings);
    check(written == expected, "output as the formats' rules give it");
    return 0;
}
