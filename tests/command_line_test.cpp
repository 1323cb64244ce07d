#include "command_line.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plovex {
namespace {

struct WordsCase {
    std::string text;
    std::vector<std::string> words;
    bool closed = true;  // every quote
};

const WordsCase words_cases[] = {
    {"", {}},
    {" in.log\tout.clf\r\n", {"in.log", "out.clf"}},
    {"\"my log.txt\" 'out file'", {"my log.txt", "out file"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
    {"\"\" x", {"", "x"}},
    {"\"open quote to the end", {}, false},
    {"a.log \"unterminated q.clf\n", {"a.log"}, false},
};

TEST(SplitResponseWords, SplitsAtWhitespaceOutsideQuotes) {
    for (const WordsCase& c : words_cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        EXPECT_EQ(split_response_words(c.text, words), c.closed);
        if (c.closed) {
            EXPECT_EQ(words, c.words);
        }
    }
}

}  // namespace
}  // namespace plovex
