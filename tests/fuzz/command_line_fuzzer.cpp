// libFuzzer target: the command line. The input is an argument vector (its
// words cut at NUL bytes; a lone word "@name" is made a name) or, with its
// first byte odd, the bytes of a response file named alone; it is expanded and parsed, and the words,
// names, settings and refusal must be those of a model written from the
// table of the options, one rule at a time. The parser opens nothing but
// the response file: its folder must hold that file alone afterwards.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "fuzz/memory_calls.hpp"
#include "test_files.hpp"

namespace {

using namespace plovex;
using namespace plovex::fuzzing;

// What the command line asks for, as the model sees it.
struct Asked {
    std::vector<std::string> names;
    bool strict = false, lf = false, quiet = false, time_order = false, help = false, version = false;
    // Compared with the parser's zone even when no --zone is given, so it has to equal the
    // parser's own default.
    std::string zone = "+0600";
    std::optional<std::string> refused;  // the word refused, if any
};

enum class Takes { nothing, zone };
struct OptionRow {
    std::string_view name;
    Takes takes;
    // Null for --zone, whose value goes into Asked::zone; model_options dereferences it only for
    // options that take nothing.
    bool Asked::*flag;
};
const OptionRow option_table[] = {
    {"--strict", Takes::nothing, &Asked::strict},   {"--lf", Takes::nothing, &Asked::lf},
    {"--quiet", Takes::nothing, &Asked::quiet},     {"--help", Takes::nothing, &Asked::help},
    {"--version", Takes::nothing, &Asked::version}, {"--zone", Takes::zone, nullptr},
    {"--time-order", Takes::nothing, &Asked::time_order},
};

bool model_zone(std::string_view zone) {
    // The length is tested first, so the fixed indexes below stay inside the word. +2359 passes;
    // +2400 and +0060 do not.
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return false;
    for (const char c : zone.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    return hours <= 23 && minutes <= 59;
}

// Starts at word 1, since word 0 is the program's name. Words are judged from left to right and
// the first bad one ends the run, so a refusal before --help wins, while anything after --help is
// not looked at.
Asked model_options(const std::vector<std::string>& words) {
    Asked asked;
    bool ended = false, zone_given = false;
    std::optional<std::string> last_option;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!ended && word == "--") {
            ended = true;
            // The "--" counts as an option given, so a wrong number of names after it is refused
            // too. A second "--" is a name.
            last_option = word;
        } else if (ended || !word.starts_with("--") || word.size() == 2) {
            asked.names.push_back(word);
        } else {
            last_option = word;
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const OptionRow* row = nullptr;
            for (const OptionRow& option : option_table) {
                if (option.name == name) row = &option;
            }
            // "--zone" and "--zone=" both give an empty value, which model_zone turns down;
            // "--lf=" is refused for having an equals sign at all.
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            // The null test comes first because the other conditions read the row. Repeating
            // --zone is allowed with the same text only: +0100 twice passes, +0100 then +0200
            // refuses the second word.
            if (row == nullptr || (row->takes == Takes::nothing && equals != std::string::npos) ||
                (row->takes == Takes::zone && !model_zone(value)) ||
                (row->takes == Takes::zone && zone_given && value != asked.zone)) {
                asked.refused = word;
                return asked;
            }
            if (row->takes == Takes::zone) {
                asked.zone = value;
                zone_given = true;
            } else {
                asked.*(row->flag) = true;
            }
            if (asked.help || asked.version) return asked;
        }
    }
    // With no option given, a wrong number of names is no refusal, and the names are just
    // compared. Otherwise the word blamed is the last option when there are no names, the only
    // name when there is one, and the third when there are more: "--lf a" blames "a".
    if (asked.names.size() != 2 && last_option) {
        asked.refused = asked.names.empty() ? *last_option : asked.names.size() == 1 ? asked.names[0] : asked.names[2];
    }
    return asked;
}

// A response file's words: split at whitespace, quotes grouping and
// dropped; nullopt when it is refused.
std::optional<std::vector<std::string>> model_response_words(std::string text, const std::string& argument) {
    // Measured before the byte order mark is dropped, so the mark's three bytes count towards the
    // limit.
    if (text.size() > most_response_file_bytes) return std::nullopt;
    if (text.starts_with("\xef\xbb\xbf")) text.erase(0, 3);
    if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) return std::nullopt;
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> words{"plovex"};
    std::string word;
    // Kept apart from the word's text so that a pair of quotes with nothing between still makes an
    // empty word. Quotes join what touches them: a"b c"d is the one word "ab cd".
    bool started = false;
    char quote = 0;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        // Only the same kind of quote closes a group; the other kind inside it is ordinary text.
        if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote != 0) {
            word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            started = true;
        } else if (space && started) {
            words.push_back(word);
            word.clear();
            started = false;
        } else if (!space) {
            word += c;
            started = true;
        }
    }
    if (quote != 0) return std::nullopt;
    if (started) words.push_back(word);
    // A file holding nothing but its own "@" argument would expand to itself. Beside other words,
    // that argument is kept as a plain word.
    if (words.size() == 2 && words[1] == argument) return std::nullopt;
    return words;
}

void check_options(const std::vector<std::string>& words) {
    const Options options = parse_options(words);
    const Asked asked = model_options(words);
    check((options.refusal != nullptr) == asked.refused.has_value(), "refused as the model refuses");
    if (asked.refused) {
        check(options.refused == *asked.refused, "the word refused");
        check(std::string_view(options.refusal).size() > 0, "a refusal has a reason");
        // After a refusal the names and flags are not compared, as the model stopped partway
        // through them.
        return;
    }
    check(options.help == asked.help && options.version == asked.version, "--help and --version");
    if (asked.help || asked.version) return;
    check(options.names == asked.names, "the names");
    check(options.line.strict == asked.strict && options.line.lf_only == asked.lf && options.quiet == asked.quiet &&
              options.time_order == asked.time_order,
          "the flags");
    check(std::string(options.line.zone.data(), options.line.zone.size()) == asked.zone, "the zone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::vector<std::string> words{"plovex"};
        // The bound is inclusive, so n NUL bytes always give n + 1 words: no bytes give one empty
        // word, and a trailing NUL gives an empty last word.
        for (std::size_t start = 0, end; start <= bytes.size(); start = end + 1) {
            end = std::min(bytes.find('\0', start), bytes.size());
            words.push_back(bytes.substr(start, end - start));
        }
        // A lone "@name" would open whatever it names: the response files
        // are the other half's.
        if (words.size() == 2 && words[1].starts_with('@')) words[1].insert(0, "x");
        const CommandLine line = expand_response_files(words);
        check(line.arguments == words && line.refusal == nullptr, "words with no lone @ are no response file");
        check_options(line.arguments);
        return 0;
    }
    // Made once per process and shared by later runs; each run overwrites the same file, which
    // keeps the count of entries below at one.
    static const std::string folder = testing::new_folder();
    const std::string file = folder + "/words.rsp";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the file is expanded.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const std::string argument = "@" + file;
    const CommandLine line = expand_response_files({"plovex", argument});
    const auto words = model_response_words(bytes, argument);
    check((line.refusal != nullptr) == !words.has_value(), "refused as the model refuses");
    if (words) {
        check(line.arguments == *words, "the response file's words");
        check_options(line.arguments);
    } else {
        check(line.response_file == file, "the refusal names the response file");
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    check(entries == 1, "nothing made beside the response file");
    return 0;
}
