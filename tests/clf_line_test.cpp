#include "clf_line.hpp"

#include <gtest/gtest.h>
#include <string>

namespace plovex {
namespace {

std::string convert(const std::string& line) {
    const std::string padded = line + std::string(text_padding, '#');
    SourceRecord record;
    split_source_line(std::string_view(padded.data(), line.size()), record);
    std::string out(max_clf_line_length + text_padding, '\0');
    out.resize(static_cast<std::size_t>(format_clf_line(record, out.data()) - out.data()));
    return out;
}

struct ClfCase {
    const char* name;
    std::string line;
    std::string clf;
};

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

}  // namespace
}  // namespace plovex
