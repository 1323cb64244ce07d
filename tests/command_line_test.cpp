#include "command_line.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plovex {
namespace {

struct WordsCase {
    std::string text;
    std::vector<std::string> words;
};

const WordsCase words_cases[] = {
    {"", {}},
    {" in.log\tout.clf\r\n", {"in.log", "out.clf"}},
    {"\"my log.txt\" 'out file'", {"my log.txt", "out file"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
    {"\"\" x", {"", "x"}},
    {"\"open quote to the end", {"open quote to the end"}},
};

TEST(SplitResponseWords, SplitsAtWhitespaceOutsideQuotes) {
    for (const WordsCase& c : words_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_response_words(c.text), c.words);
    }
}

}  // namespace
}  // namespace plovex
