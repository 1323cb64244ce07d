/*
 * Checks the log line written for a record, byte for byte, line ending included. One helper splits
 * a record and formats it without settings; the other takes settings and runs the same record
 * through convert_run() and through the split and format calls, which must agree. Two tables hold
 * the input lines and the text expected, and each test walks its table, so a new case is a new
 * row.
 */
#include "text/clf_line.hpp"

#include <array>

#include <gtest/gtest.h>
#include <string>

#include "passes/record_run.hpp"
#include "test_files.hpp"

namespace plovex {
namespace {

std::string convert(const std::string& line) {
    // The splitter reads whole blocks and may look past the line's end. The padding makes those
    // bytes readable, and as # is no space, LF or NUL, a token that ran on into it would show in
    // the output.
    const std::string padded = line + std::string(text_padding, '#');
    SourceRecord record;
    split_source_line(std::string_view(padded.data(), line.size()), record);
    // Room for the longest line and the padding after it; the string is then cut to the end that
    // the formatter returns.
    std::string out(max_clf_line_length + text_padding, '\0');
    out.resize(static_cast<std::size_t>(format_clf_line(record, out.data()) - out.data()));
    return out;
}

struct ClfCase {
    const char* name;
    std::string line;
    std::string clf;
};

// Month, day, time and year are the second to the fifth token, the host is the seventh and the
// request the last three, so 03 09 is written 09/03. Missing tokens are empty but their separators
// stay. The last row fills each field it shows to its capacity less one, such as 79 for the host
// and 1499 for the target, so nothing is cut.
const ClfCase clf_cases[] = {
    {"worked example", "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n",
     "client7 - - [15/Jan/1996:10:20:30 +0600] \"GET /index.html HTTP/1.0\" 200 0\r\n"},
    {"blank record", "\n", " - - [//: +0600] \"  \" 200 0\r\n"},
    {"first seven tokens only", "A 03 09 23:59:59 1999 B 10.0.0.1\n",
     "10.0.0.1 - - [09/03/1999:23:59:59 +0600] \"  \" 200 0\r\n"},
    {"lead and extra tokens never show", "LEAD Feb 1 00:00:01 1997 EXTRA h POST /x?a=1 HTTP/1.1\n",
     "h - - [1/Feb/1997:00:00:01 +0600] \"POST /x?a=1 HTTP/1.1\" 200 0\r\n"},
    {"quotes pass unescaped", "A Jan 15 t 1996 B h GET /\"q\" -0500\n",
     "h - - [15/Jan/1996:t +0600] \"GET /\"q\" -0500\" 200 0\r\n"},
    {"longest fields are written whole",
     "a 123456789ab 123456789ab 123456789ab 1234567 e " + std::string(79, 'h') + " 123456789ab " +
         std::string(1499, 't') + " 123456789ab\n",
     std::string(79, 'h') + " - - [123456789ab/123456789ab/1234567:123456789ab +0600] \"123456789ab " +
         std::string(1499, 't') + " 123456789ab\" 200 0\r\n"},
};

TEST(FormatClfLine, WritesOneLineEndingInCrLf) {
    for (const ClfCase& c : clf_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.line), c.clf);
    }
}

// The line as `settings` ask, through the straight path (a plain record
// goes it) and through the careful one: both must give the same.
std::string convert(const std::string& line, const LineSettings& settings) {
    const std::string padded = line + std::string(text_padding, '#');
    // Twice the longest strict line. The end passed to convert_run() stops short of the padding,
    // so up to text_padding bytes written past that end still lie inside the string.
    std::string straight(max_strict_clf_line_length * 2 + text_padding, '\0');
    const ConvertedRun run = convert_run(std::string_view(padded.data(), line.size()), true, straight.data(),
                                         straight.data() + straight.size() - text_padding, settings);
    straight.resize(static_cast<std::size_t>(run.out - straight.data()));
    // The careful path is given the record as the stream cuts it: its CRs dropped.
    std::string record_text = line;
    // The straight path gets the line with its CRs. The last row ends in CR LF, and the two
    // results can match only if that path drops the CR itself.
    std::erase(record_text, '\r');
    record_text += std::string(text_padding, '#');
    SourceRecord record;
    split_source_line(std::string_view(record_text.data(), record_text.size() - text_padding), record);
    // Escaping can double the request, hence the strict length: 1499 backslashes in the target
    // become 2998.
    std::string careful(max_strict_clf_line_length + text_padding, '\0');
    const LineFormat format(settings);
    careful.resize(static_cast<std::size_t>(format_clf_line(record, careful.data(), format) - careful.data()));
    // Only the straight result is returned, so this comparison is what ties the careful one to the
    // expected text.
    EXPECT_EQ(straight, careful) << line;
    return straight;
}

// Settings that a helper does not change keep their defaults: +0600, CR LF and fields as read.
LineSettings strict() {
    LineSettings settings;
    settings.strict = true;
    return settings;
}
// Five characters, a sign and four digits, with no NUL after them.
LineSettings zone(std::array<char, 5> zone) {
    LineSettings settings;
    settings.zone = zone;
    return settings;
}
LineSettings lf() {
    LineSettings settings;
    settings.lf_only = true;
    return settings;
}
LineSettings all() {
    LineSettings settings = strict();
    settings.zone = {'-', '0', '5', '0', '0'};
    settings.lf_only = true;
    return settings;
}

// Each setting alone and all together, on the dates strict readers want
// and on every other text those fields may hold, which stays as read.
TEST(FormatClfLine, WritesTheLineAsTheSettingsAsk) {
    // With strict, a day of one digit gains a zero (8 gives 08, 0 gives 00), while x, 123 and an
    // empty day stay. A month from 1 to 12 in at most two digits becomes its name (1 gives Jan, 09
    // gives Sep); 0, 13 and 012 stay. The time is left alone, so 1:2:3 gains no zeros. In the
    // request each quote and backslash gets a backslash before it: the protocol \" becomes \\\".
    const struct {
        std::string line;
        LineSettings settings;
        std::string clf;
    } cases[] = {
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n",
         {},
         "h - - [8/Jan/1996:10:20:30 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n", strict(),
         "h - - [08/Jan/1996:10:20:30 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n", zone({'-', '0', '5', '0', '0'}),
         "h - - [8/Jan/1996:10:20:30 -0500] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n", zone({'+', '0', '0', '0', '0'}),
         "h - - [8/Jan/1996:10:20:30 +0000] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n", lf(),
         "h - - [8/Jan/1996:10:20:30 +0600] \"GET / HTTP/1.0\" 200 0\n"},
        {"A Jan 8 10:20:30 1996 B h GET / HTTP/1.0\n", all(),
         "h - - [08/Jan/1996:10:20:30 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 1 15 1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [15/Jan/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 09 15 1:2:3 1996 B h GET / HTTP/1.0\n", all(),
         "h - - [15/Sep/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 12 0 1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [00/Dec/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 0 15 1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [15/0/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 13 15 1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [15/13/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A 012 15 1:2:3 1996 B h GET / HTTP/1.0\n", all(),
         "h - - [15/012/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A jan 123 1:2:3 1996 B h GET / HTTP/1.0\n", all(),
         "h - - [123/Jan/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        // A month's name in any case is written as the English name; three
        // other letters stay as read, and without --strict every case does.
        {"A JAN 8 1:2:3 1996 B h GET / HTTP/1.0\n", strict(),
         "h - - [08/Jan/1996:1:2:3 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A dEc 8 1:2:3 1996 B h GET / HTTP/1.0\n", strict(),
         "h - - [08/Dec/1996:1:2:3 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A Jam 8 1:2:3 1996 B h GET / HTTP/1.0\n", strict(),
         "h - - [08/Jam/1996:1:2:3 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A J@N 8 1:2:3 1996 B h GET / HTTP/1.0\n", strict(),
         "h - - [08/J@N/1996:1:2:3 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        {"A JAN 8 1:2:3 1996 B h GET / HTTP/1.0\n", {}, "h - - [8/JAN/1996:1:2:3 +0600] \"GET / HTTP/1.0\" 200 0\r\n"},
        // A quote or a backslash in the request is escaped as Apache writes
        // it, with --strict only.
        {"A Jan 8 1:2:3 1996 B h GET /q?x=\"quote\" HTTP/1.0\n", strict(),
         "h - - [08/Jan/1996:1:2:3 +0600] \"GET /q?x=\\\"quote\\\" HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 1:2:3 1996 B h G\"T C:\\x\\ \\\" \n", strict(),
         "h - - [08/Jan/1996:1:2:3 +0600] \"G\\\"T C:\\\\x\\\\ \\\\\\\"\" 200 0\r\n"},
        {"A Jan 8 1:2:3 1996 B h GET /q?x=\"quote\" HTTP/1.0\n",
         {},
         "h - - [8/Jan/1996:1:2:3 +0600] \"GET /q?x=\"quote\" HTTP/1.0\" 200 0\r\n"},
        {"A Jan 8 1:2:3 1996 B h GET /q?x=\"quote\" HTTP/1.0\n", lf(),
         "h - - [8/Jan/1996:1:2:3 +0600] \"GET /q?x=\"quote\" HTTP/1.0\" 200 0\n"},
        {"a 123456789ab 123456789ab 123456789ab 1234567 e " + std::string(79, 'h') + " \"\"\"\"\"\"\"\"\"\"\" " +
             std::string(1499, '\\') + " \"\"\"\"\"\"\"\"\"\"\"\n",
         strict(),
         std::string(79, 'h') + " - - [123456789ab/123456789ab/1234567:123456789ab +0600] \"" +
             testing::repeat("\\\"", 11) + ' ' + std::string(2998, '\\') + ' ' + testing::repeat("\\\"", 11) +
             "\" 200 0\r\n"},
        {"A Jan x 1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [x/Jan/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"A Jan  1:2:3 1996 B h GET / HTTP/1.0\n", all(), "h - - [/Jan/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
        {"\n", all(), " - - [//: -0500] \"  \" 200 0\n"},
        {"A 7 4 1:2:3 1996 B h GET / HTTP/1.0\r\n", all(),
         "h - - [04/Jul/1996:1:2:3 -0500] \"GET / HTTP/1.0\" 200 0\n"},
    };
    // The input line labels a failure here, as the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(convert(c.line, c.settings), c.clf) << c.line;
}

}  // namespace
}  // namespace plovex
