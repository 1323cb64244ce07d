/*
 * Checks how one source line is split at its spaces into the ten fields of a record. A table pairs
 * lines with the ten strings expected of them, and a helper splits each line into a fresh record
 * and copies the fields into an array, so that one comparison covers them all, the empty ones
 * included. A separate test splits two lines into the same record, to show that a short line
 * clears what a longer one left there. Each line is followed by padding outside the view that is
 * passed on, as the splitter's callers must provide.
 */
#include "text/source_record.hpp"

#include "text/byte_scan.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace plovex {
namespace {

using Fields = std::array<std::string, field_count>;

// The line as the input buffer holds it: followed by padding that must
// never show in a field.
Fields split(const std::string& line) {
    // '#' occurs in no test line, so one in a field can only have come from the padding.
    const std::string padded = line + std::string(text_padding, '#');
    SourceRecord record;
    split_source_line(std::string_view(padded.data(), line.size()), record);
    Fields fields;
    for (std::size_t i = 0; i < field_count; ++i) {
        // The copy lets the result outlive `record` and `padded`, which both end with this
        // function.
        fields[i] = std::string(record[static_cast<Field>(i)]);
    }
    return fields;
}

struct SplitCase {
    const char* name;
    std::string line;
    Fields fields;
};

// Longer than the 1499 characters that a target keeps, so the case that uses it must cut it.
const std::string long_target(1600, 't');

// Fields are filled by position, whatever the tokens mean. With two spaces after "A", the empty
// token takes the second field and the time moves into the year's, which keeps seven characters:
// "10:20:30" becomes "10:20:3". The NUL case passes its length of 12, since a string built from
// the literal alone would stop at the NUL. The last two cases are a pair: tokens that just fit
// stay whole, and longer ones are cut to those same lengths, as 100 characters of host to 79.
const SplitCase split_cases[] = {
    {"worked example",
     "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n",
     {"A", "Jan", "15", "10:20:30", "1996", "B", "client7", "GET", "/index.html", "HTTP/1.0"}},
    {"without line end",
     "A Jan 15 10:20:30 1996 B client7 GET / HTTP/1.1",
     {"A", "Jan", "15", "10:20:30", "1996", "B", "client7", "GET", "/", "HTTP/1.1"}},
    {"two spaces leave an empty field",
     "A  Jan 15 10:20:30 1996 B h GET / P\n",
     {"A", "", "Jan", "15", "10:20:3", "1996", "B", "h", "GET", "/"}},
    {"leading space", " Jan 15\n", {"", "Jan", "15", "", "", "", "", "", "", ""}},
    {"space before the line end", "A B \n", {"A", "B", "", "", "", "", "", "", "", ""}},
    {"tokens after the tenth are dropped",
     "1 2 3 4 5 6 7 8 9 10 11 12\n",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    {"fewer than ten tokens", "A Jan 15\n", {"A", "Jan", "15", "", "", "", "", "", "", ""}},
    {"blank line", "\n", {"", "", "", "", "", "", "", "", "", ""}},
    {"empty record", "", {"", "", "", "", "", "", "", "", "", ""}},
    {"TAB, quotes and high bytes are token characters",
     "a\tb \"q\" [x] \x80\xff\n",
     {"a\tb", "\"q\"", "[x]", "\x80\xff", "", "", "", "", "", ""}},
    {"NUL ends the record", std::string("A Jan\0 15 x\n", 12), {"A", "Jan", "", "", "", "", "", "", "", ""}},
    {"a space in the target pushes the protocol out",
     "A Jan 15 t 1996 B h GET /a b HTTP/1.0\n",
     {"A", "Jan", "15", "t", "1996", "B", "h", "GET", "/a", "b"}},
    {"the text ends at the record's LF", "A Jan\n", {"A", "Jan", "", "", "", "", "", "", "", ""}},
    {"tokens across sixteen-byte chunks",
     "0123456789abcdefghij 0123456789abcdefghijklmnopqrstuvwxyz x\n",
     {"0123456789a", "0123456789a", "x", "", "", "", "", "", "", ""}},
    {"full fields are kept whole",
     "123456789ab 123456789ab 123456789ab 123456789ab 1234567 " + std::string(79, 'e') + " " + std::string(79, 'h') +
         " 123456789ab " + std::string(1499, 't') + " 123456789ab\n",
     {"123456789ab", "123456789ab", "123456789ab", "123456789ab", "1234567", std::string(79, 'e'), std::string(79, 'h'),
      "123456789ab", std::string(1499, 't'), "123456789ab"}},
    {"overlong tokens are cut to capacity less one",
     "123456789abcdef Jan 15 t 19961997 B " + std::string(100, 'h') + " GET " + long_target + " HTTP/1.0\n",
     {"123456789ab", "Jan", "15", "t", "1996199", "B", std::string(79, 'h'), "GET", std::string(1499, 't'),
      "HTTP/1.0"}},
};

TEST(SplitSourceLine, FillsTheTenFields) {
    for (const SplitCase& c : split_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.line), c.fields);
    }
}

// The first line fills all ten fields and the second has two tokens, so the other eight must be
// emptied by the second split itself.
TEST(SplitSourceLine, LeavesNothingFromTheRecordBefore) {
    const std::string first =
        "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n" + std::string(text_padding, '#');
    const std::string second = "x y\n" + std::string(text_padding, '#');
    SourceRecord record;
    // `text_padding` is taken off the size so that the view ends at the LF: 4 characters for "x
    // y\n".
    split_source_line(std::string_view(first.data(), first.size() - text_padding), record);
    split_source_line(std::string_view(second.data(), second.size() - text_padding), record);
    // The second token lands in the month. Host and protocol held "client7" and "HTTP/1.0" after
    // the first split and must now be empty.
    EXPECT_EQ(record[Field::month], "y");
    EXPECT_EQ(record[Field::host], "");
    EXPECT_EQ(record[Field::protocol], "");
}

}  // namespace
}  // namespace plovex
