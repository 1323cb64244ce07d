// The straight path: which records it takes, and that it makes of them the
// very lines the careful path makes.

#include "passes/plain_records.hpp"

#include <gtest/gtest.h>
#include <string>

#include "text/byte_scan.hpp"
#include "text/clf_line.hpp"
#include "text/source_record.hpp"
#include "test_files.hpp"

namespace plovex {
namespace {

using testing::repeat;

struct Taken {
    std::size_t consumed;
    std::uint64_t records;
    std::string lines;
};

// Runs the straight path on `text` with `room` characters for its output. The view ends before the
// '#' padding, so a '#' in the lines would show that padding was taken for text. The output buffer
// likewise has `text_padding` characters beyond the end that is passed on. The default room, four
// lines of the greatest length, is more than the cases in the table need, as they take two records
// at most.
Taken straight(const std::string& text, std::size_t room = 4 * max_clf_line_length) {
    const std::string padded = text + std::string(text_padding, '#');
    std::string out(room + text_padding, '\0');
    const ConvertedRun run =
        convert_plain_records(std::string_view(padded.data(), text.size()), out.data(), out.data() + room);
    // `run.out` points just past the last character written, so the string holds the finished
    // lines and none of the unused buffer.
    return {run.consumed, run.records, std::string(out.data(), run.out)};
}

// The careful path's lines for the lines of `text`, CRs dropped, as
// `format` asks when given.
std::string careful(const std::string& text, const LineFormat* format = nullptr) {
    std::string lines;
    std::string record;
    for (const char c : text) {
        if (c == '\r') continue;
        record += c;
        if (c != '\n') continue;
        const std::string padded = record + std::string(text_padding, '#');
        SourceRecord fields;
        split_source_line(std::string_view(padded.data(), record.size()), fields);
        char line[max_strict_clf_line_length + text_padding];
        lines.append(line, format == nullptr ? format_clf_line(fields, line) : format_clf_line(fields, line, *format));
        record.clear();
    }
    return lines;
}

const std::string plain = "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0";

// A plain record of exactly `length` characters before its line end: the
// extra token, which is never written, takes what the others leave.
std::string plain_of_length(std::size_t length) {
    // The head has 23 characters and the tail 33, so the extra token gets `length` less 56: 1990
    // for a length of 2046, 7 for 63. `length` must be above 56, since at 56 the token is empty
    // and two spaces meet, and below that the unsigned subtraction wraps round.
    const std::string head = "A Jan 15 10:20:30 1996 ";
    const std::string tail = " client7 GET /index.html HTTP/1.0";
    return head + std::string(length - head.size() - tail.size(), 'e') + tail;
}

// Ten tokens with the token at `field` (0-based) made `length` long.
std::string with_token(std::size_t field, std::size_t length) {
    // Position 4 is the year, 6 the host, 7 the method, 8 the target and 9 the protocol. The line
    // is returned without a line end, which the caller adds.
    std::string tokens[field_count] = {"A", "Jan", "15", "10:20:30", "1996", "B", "client7", "GET", "/", "HTTP/1.0"};
    tokens[field] = std::string(length, 'x');
    std::string line = tokens[0];
    for (std::size_t i = 1; i < field_count; ++i) line += " " + tokens[i];
    return line;
}

struct StraightCase {
    const char* name;
    std::string text;
    std::size_t records;  // taken by the straight path, from the start
};

// The first record that is not plain ends the run: in the third case the plain line after the
// spill stays untaken, so the count is 2. A written field that the careful path would cut is
// refused, so a host of 79 characters is taken and one of 80 is not, while overlong lead and extra
// tokens do no harm. With 63 characters before CR LF, the CR is at index 63 and the LF at 64, in
// the next block.
const StraightCase straight_cases[] = {
    {"LF", plain + "\n", 1},
    {"CR LF", plain + "\r\n", 1},
    {"several, up to one that is not plain", plain + "\r\n" + plain + "\n" + plain + " spill\n" + plain + "\n", 2},
    {"no line end yet", plain, 0},
    {"CR LF cut at the text's end", plain + "\r", 0},
    {"nine tokens", "A Jan 15 10:20:30 1996 B client7 GET /index.html\n", 0},
    {"eleven tokens", plain + " extra\n", 0},
    {"two spaces", "A Jan  15 10:20:30 1996 B client7 GET / HTTP/1.0\n", 0},
    {"blank line", "\n" + plain + "\n", 0},
    {"lone CR", "A Jan 15 10:20:30 1996 B cli\rent7 GET / HTTP/1.0\n", 0},
    {"NUL in the first 64 bytes", "A Jan 15 10:20:30 1996 B cli" + std::string(1, '\0') + "ent7 GET / HTTP/1.0\n", 0},
    {"Ctrl-Z in the first 64 bytes",
     "A Jan 15 10:20:30 1996 B cli\x1a"
     "ent7 GET / HTTP/1.0\n",
     0},
    {"tab", "A Jan 15 10:20:30 1996 B cli\tent7 GET / HTTP/1.0\n", 0},
    {"2046 characters and LF", plain_of_length(2046) + "\n", 1},
    {"2046 characters and CR LF", plain_of_length(2046) + "\r\n", 1},
    {"2047 characters: the careful path cuts it", plain_of_length(2047) + "\n", 0},
    {"CR LF across a 64-byte block", plain_of_length(63) + "\r\n" + plain + "\r\n", 2},
    {"LF last in a 64-byte block", plain_of_length(63) + "\n" + plain + "\n", 2},
    {"CR last in a 64-byte block, LF first in the next", plain_of_length(62) + "\r\n" + plain + "\r\n", 2},
    {"host at its capacity", with_token(6, 79) + "\n", 1},
    {"host one over", with_token(6, 80) + "\n", 0},
    {"target at its capacity", with_token(8, 1499) + "\n", 1},
    {"target one over", with_token(8, 1500) + "\n", 0},
    {"method at its capacity", with_token(7, 11) + "\n", 1},
    {"method one over", with_token(7, 12) + "\n", 0},
    {"year at its capacity", with_token(4, 7) + "\n", 1},
    {"year one over", with_token(4, 8) + "\n", 0},
    {"protocol one over", with_token(9, 12) + "\n", 0},
    {"lead and extra tokens are cut, not written", with_token(0, 40) + "\n" + with_token(5, 300) + "\n", 2},
};

TEST(PlainRecords, TakeThePlainRecordsAndWriteTheCarefulLines) {
    for (const StraightCase& c : straight_cases) {
        SCOPED_TRACE(c.name);
        const Taken taken = straight(c.text);
        EXPECT_EQ(taken.records, c.records);
        // The records taken are whole lines of the text, and the lines are
        // the careful path's.
        const std::string taken_text = c.text.substr(0, taken.consumed);
        // The run may stop only between records, so what it consumed is empty or ends with a LF.
        EXPECT_TRUE(taken_text.empty() || taken_text.ends_with('\n'));
        // Together with the check of `records`, this ties the reported count to the lines really
        // consumed. std::count returns a signed number, hence the cast.
        EXPECT_EQ(std::count(taken_text.begin(), taken_text.end(), '\n'), static_cast<std::ptrdiff_t>(c.records));
        // The careful path gets exactly the consumed bytes. Where nothing was taken, both sides
        // must be empty.
        EXPECT_EQ(taken.lines, careful(taken_text));
    }
}

// Room is judged by the longest line possible, not by the line at hand: one character less than
// `max_clf_line_length` gives no record at all, though these lines are short.
TEST(PlainRecords, StopWhenTheRoomForALineRunsOut) {
    const std::string text = repeat(plain + "\r\n", 10);
    const Taken none = straight(text, max_clf_line_length - 1);
    EXPECT_EQ(none.records, 0u);
    EXPECT_EQ(none.consumed, 0u);
    // The extra 222 characters let the run start but not finish the ten records. Only the bounds
    // are checked, one to nine records, and the lines must still match those of the consumed part.
    const Taken some = straight(text, max_clf_line_length + std::size_t{3} * 74);
    EXPECT_GT(some.records, 0u);
    EXPECT_LT(some.records, 10u);
    EXPECT_EQ(some.lines, careful(text.substr(0, some.consumed)));
}

// With --strict, a quote or a backslash is escaped in every record whose
// request holds one, wherever it stands in the text and in the blocks of
// the scan: at its start, in records one after another, and at the end;
// one outside the request changes nothing.
TEST(PlainRecords, EscapeEveryQuoteAndBackslashInTheRequests) {
    LineSettings settings;
    settings.strict = true;
    const LineFormat format(settings);
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        const bool escaped = i == 0 || i == 1 || i == 2 || i == 900 || i == 1999 || (i >= 870 && i < 890);
        text += escaped    ? (i % 2 == 0 ? "A Jan 15 10:20:30 1996 B h GET /q?x=\"a\" HTTP/1.0\r\n"
                                         : "A Jan 15 10:20:30 1996 B h GET /c:\\x HTTP/1.0\r\n")
                : i == 500 ? "A Jan 15 10:20:30 1996 B \"h\" GET /index.html HTTP/1.0\r\n"
                           : plain + "\r\n";
    }
    const std::string padded = text + std::string(text_padding, '#');
    const std::size_t room = 2 * text.size() + max_clf_line_length;
    std::string out(room + text_padding, '\0');
    const ConvertedRun run =
        convert_plain_records(std::string_view(padded.data(), text.size()), out.data(), out.data() + room, format);
    EXPECT_EQ(run.records, 2000u);
    const std::string lines = careful(text, &format);
    EXPECT_EQ(std::string(out.data(), run.out), lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\\'), 3 * 2 + 2 * 2 + 20 * 2);
}

}  // namespace
}  // namespace plovex
