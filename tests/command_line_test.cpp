/*
 * Checks how the words of a command line are read: split from a response file's text, sorted into
 * options and names, or refused with the word at fault. The cases are mostly tables, and the loops
 * over arguments put the program's name in front of each row, because the parser takes the whole
 * argument list. Every check is an EXPECT, so one wrong row does not hide the next. The last test
 * needs real links, so it works in a folder of its own on disk.
 */
#include "command_line.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace plovex {
namespace {

struct WordsCase {
    std::string text;
    std::vector<std::string> words;
    bool closed = true;  // every quote
};

// Quotes join rather than split: a"b c"d is one word, ab cd. Each kind of quote holds the other as
// plain text, and an empty pair still makes a word, so "" x gives two. CR and LF count as
// whitespace, so a line's end adds no word.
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
        // After an open quote only the false result counts; the words found so far are not
        // compared.
        if (c.closed) {
            EXPECT_EQ(words, c.words);
        }
    }
}

// The options anywhere before "--": what each asks, where they end, and why
// one is refused; a refused option takes no effect.
TEST(ParseOptions, TakesTheOptionsAnywhereBeforeTheEnd) {
    // A zone's hours run to 23 and its minutes to 59, so +2359 passes while +2400 and +0560 are
    // refused. The same zone twice passes; a different second one is refused and the first, +0500,
    // stays. An accepted --help hides what follows it, so the --bogus after it is not refused.
    // What came before a refused word holds: --lf and then --help=x leaves lf true.
    const struct {
        std::vector<std::string> arguments;  // after the program's name
        std::vector<std::string> names;
        const char* refused;  // the option refused, or nullptr
        bool strict, lf, help, version;
        std::string zone;
    } cases[] = {
        {{"in.log", "out.clf"}, {"in.log", "out.clf"}, nullptr, false, false, false, false, "+0600"},
        {{"--strict", "--lf", "in.log", "out.clf"}, {"in.log", "out.clf"}, nullptr, true, true, false, false, "+0600"},
        {{"--zone=-0500", "in.log", "out.clf"}, {"in.log", "out.clf"}, nullptr, false, false, false, false, "-0500"},
        {{"--zone=+2359", "--zone=+2359", "a", "b"}, {"a", "b"}, nullptr, false, false, false, false, "+2359"},
        {{"--strict", "--strict", "a", "b"}, {"a", "b"}, nullptr, true, false, false, false, "+0600"},
        // Options anywhere before "--", after which every word is a name.
        {{"in.log", "out.clf", "--strict"}, {"in.log", "out.clf"}, nullptr, true, false, false, false, "+0600"},
        {{"in.log", "--zone=+0100", "out.clf"}, {"in.log", "out.clf"}, nullptr, false, false, false, false, "+0100"},
        {{"in.log", "--", "--lf"}, {"in.log", "--lf"}, nullptr, false, false, false, false, "+0600"},
        {{"in.log", "--bogus", "out.clf"}, {}, "--bogus", false, false, false, false, "+0600"},
        // A count of names that options made wrong is refused by the word
        // it falls on; a bare wrong count is left to the usage.
        {{"in.log", "--lf"}, {}, "in.log", false, true, false, false, "+0600"},
        {{"--strict"}, {}, "--strict", true, false, false, false, "+0600"},
        {{"--"}, {}, "--", false, false, false, false, "+0600"},
        {{"--lf", "a", "b", "c"}, {}, "c", false, true, false, false, "+0600"},
        {{"a"}, {"a"}, nullptr, false, false, false, false, "+0600"},
        {{"a", "b", "c"}, {"a", "b", "c"}, nullptr, false, false, false, false, "+0600"},
        {{"--", "--x.log", "out.clf"}, {"--x.log", "out.clf"}, nullptr, false, false, false, false, "+0600"},
        {{"--lf", "--", "--", "b"}, {"--", "b"}, nullptr, false, true, false, false, "+0600"},
        {{"-", "-x.log"}, {"-", "-x.log"}, nullptr, false, false, false, false, "+0600"},
        {{"./--x.log", "-"}, {"./--x.log", "-"}, nullptr, false, false, false, false, "+0600"},
        {{"--help", "--bogus"}, {}, nullptr, false, false, true, false, "+0600"},
        {{"--version", "a"}, {}, nullptr, false, false, false, true, "+0600"},
        {{"--bogus", "a", "b"}, {}, "--bogus", false, false, false, false, "+0600"},
        {{"--x.log", "out.clf"}, {}, "--x.log", false, false, false, false, "+0600"},
        {{"--strict=yes", "a", "b"}, {}, "--strict=yes", false, false, false, false, "+0600"},
        {{"--lf=1", "a", "b"}, {}, "--lf=1", false, false, false, false, "+0600"},
        {{"--quiet=1", "a", "b"}, {}, "--quiet=1", false, false, false, false, "+0600"},
        {{"--help=x"}, {}, "--help=x", false, false, false, false, "+0600"},
        {{"--version=1"}, {}, "--version=1", false, false, false, false, "+0600"},
        {{"--lf", "--help=x"}, {}, "--help=x", false, true, false, false, "+0600"},
        {{"--zone", "a", "b"}, {}, "--zone", false, false, false, false, "+0600"},
        {{"--zone=0500", "a", "b"}, {}, "--zone=0500", false, false, false, false, "+0600"},
        {{"--zone=+2500", "a", "b"}, {}, "--zone=+2500", false, false, false, false, "+0600"},
        {{"--zone=+2400", "a", "b"}, {}, "--zone=+2400", false, false, false, false, "+0600"},
        {{"--zone=+0560", "a", "b"}, {}, "--zone=+0560", false, false, false, false, "+0600"},
        {{"--zone=+05:00", "a", "b"}, {}, "--zone=+05:00", false, false, false, false, "+0600"},
        {{"--zone=+05000", "a", "b"}, {}, "--zone=+05000", false, false, false, false, "+0600"},
        {{"--zone=+0500", "--zone=-0500", "a", "b"}, {}, "--zone=-0500", false, false, false, false, "+0500"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"plovex"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Options options = parse_options(arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // refusal tells whether the line was refused; refused is read only when it was, and an
        // accepted row stands as an empty string on both sides.
        EXPECT_EQ(options.refusal == nullptr ? std::string() : options.refused, c.refused == nullptr ? "" : c.refused);
        // A refused line's names are left unchecked, while the settings below are compared for
        // refused rows too, which shows that the refused option changed nothing.
        if (c.refused == nullptr) {
            EXPECT_EQ(options.names, c.names);
        }
        EXPECT_EQ(options.line.strict, c.strict);
        EXPECT_EQ(options.line.lf_only, c.lf);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(std::string(options.line.zone.data(), options.line.zone.size()), c.zone);
    }
}

// An output that a wildcard matched is refused (`plovex *.log` matching
// two logs would overwrite the second); a matched input is taken. A
// response file's words were typed.
TEST(ParseOptions, RefusesAnOutputThatAWildcardMatched) {
    // A flag belongs to the word at the same place, options included: in a.log --lf b.log the
    // third flag marks the output. Three names are not one input and one output, so that row is
    // not refused here.
    const struct {
        std::vector<std::string> arguments;  // after the program's name
        std::vector<bool> matched;           // likewise
        const char* refused;
    } cases[] = {
        {{"a.log", "b.log"}, {true, true}, "b.log"},
        {{"a.log", "out.clf"}, {true, false}, nullptr},
        {{"a.log", "--lf", "b.log"}, {false, false, true}, "b.log"},
        {{"--lf", "a.log", "b.log"}, {false, true, false}, nullptr},
        {{"a.log", "b.log", "c.log"}, {true, true, true}, nullptr},  // the usage says it
        {{"a.log", "b.log"}, {}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"plovex"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The program's name is the first word, so it needs a flag too; without it each flag would
        // fall on the word before its own.
        std::vector<bool> matched{false};
        matched.insert(matched.end(), c.matched.begin(), c.matched.end());
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A row without flags passes an empty list, not the lone flag of the program's name.
        const Options options = parse_options(arguments, c.matched.empty() ? std::vector<bool>{} : matched);
        EXPECT_EQ(options.refusal == nullptr ? std::string() : options.refused, c.refused == nullptr ? "" : c.refused);
    }
    // The word naming a response file that is not there is expected to keep its flag.
    const CommandLine line = expand_response_files({"plovex", "@missing.rsp"}, {false, true});
    EXPECT_EQ(line.matched, (std::vector<bool>{false, true}));
}

// A loop of symbolic links is refused as one, not taken for a name.
TEST(ExpandResponseFiles, RefusesALoopOfLinks) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links to loop here";
#else
    const std::string folder = testing::new_folder();
    // The first link is made before its target exists, which a symbolic link allows; the second
    // closes the loop, a to b to a.
    std::filesystem::create_symlink(folder + "/b.rsp", folder + "/a.rsp");
    std::filesystem::create_symlink(folder + "/a.rsp", folder + "/b.rsp");
    const CommandLine line = expand_response_files({"plovex", "@" + folder + "/a.rsp"});
    EXPECT_STREQ(line.refusal, "a loop of symbolic links, not a response file");
    // The name is reported without the @ that marked it.
    EXPECT_EQ(line.response_file, folder + "/a.rsp");
    // Removes the links themselves without following them, so the loop does not matter here.
    std::filesystem::remove_all(folder);
#endif
}

}  // namespace
}  // namespace plovex
