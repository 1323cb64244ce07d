#include "command_line.hpp"

#include <algorithm>
#include <string_view>

#include "platform/system_calls.hpp"

namespace plovex {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

enum class Read { whole, too_large, folder, loop, failed };

// The whole file into `text`, up to most_response_file_bytes; failed when
// it cannot be opened or read to its end, or when a stop signal came while
// it waited (a FIFO, an endless device); a folder or a loop of links is
// told apart, as no response file a user meant to be a name.
Read read_whole_file(const char* name, std::string& text) {
    FileDescriptor file(open_to_read(name));
    if (!file.is_open()) return errno == ELOOP ? Read::loop : errno == EISDIR ? Read::folder : Read::failed;
    char block[4096];
    for (;;) {
        const ssize_t count =
            retry_interrupted(GiveUp::on_interrupt, [&] { return read_file(file.get(), block, sizeof block); });
        if (count < 0) return errno == EISDIR ? Read::folder : Read::failed;
        if (count == 0) return Read::whole;
        text.append(block, static_cast<std::size_t>(count));
        if (text.size() > most_response_file_bytes) return Read::too_large;
    }
}

// "+HHMM" or "-HHMM", hours up to 23 and minutes up to 59.
bool is_zone(std::string_view zone) noexcept {
    const auto digit = [&](std::size_t at, char most) { return zone[at] >= '0' && zone[at] <= most; };
    // The size is tested first because digit() indexes without a check. The hour needs both its
    // digits: +2359 passes, +2400 fails since a 2 may be followed by 3 at most, and +0560 fails at
    // the 6.
    return zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && digit(1, '2') && digit(2, '9') &&
           (zone[1] < '2' || zone[2] <= '3') && digit(3, '5') && digit(4, '9');
}

// One option into `options`: false, with the refusal, when it cannot be.
bool take_option(std::string_view option, bool& zone_given, Options& options) {
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? option.substr(equals + 1) : std::string_view();
    bool* flag = nullptr;
    if (name == "--strict") flag = &options.line.strict;
    if (name == "--lf") flag = &options.line.lf_only;
    if (name == "--quiet") flag = &options.quiet;
    if (name == "--time-order") flag = &options.time_order;
    if (name == "--help") flag = &options.help;
    if (name == "--version") flag = &options.version;
    // A refused option takes no effect: --help=x is no --help, and --lf=1
    // leaves the usage's line end as it is.
    if (flag != nullptr) {
        if (has_value) {
            options.refusal = "this option takes no value";
        } else {
            *flag = true;
        }
    } else if (name == "--zone") {
        if (!is_zone(value)) {
            options.refusal = "not a zone: --zone=+HHMM or --zone=-HHMM, hours to 23";
        } else if (zone_given && std::string_view(options.line.zone.data(), options.line.zone.size()) != value) {
            options.refusal = "a second zone, not the same as the first";
        } else {
            std::copy(value.begin(), value.end(), options.line.zone.begin());
            zone_given = true;
        }
    } else {
        options.refusal = "unknown option";
    }
    if (options.refusal != nullptr) options.refused = option;
    return options.refusal == nullptr;
}

// The words of a response file's text in place of the argument that named
// it, or why there are none: an editor's UTF-8 BOM is passed over, and a
// UTF-16 file (PowerShell's `>`), a NUL (a name cut there) and a file that
// names only itself are refused.
const char* take_words(std::string_view text, std::vector<std::string>& arguments) {
    using namespace std::string_view_literals;
    if (text.starts_with("\xef\xbb\xbf"sv)) text.remove_prefix(3);
    if (text.starts_with("\xff\xfe"sv) || text.starts_with("\xfe\xff"sv)) {
        return "the response file is UTF-16: save it as UTF-8";
    }
    if (text.find('\0') != std::string_view::npos) return "a NUL byte in the response file";
    std::vector<std::string> words{arguments[0]};
    if (!split_response_words(std::string(text), words)) return "a quote in the response file is not closed";
    if (words.size() == 2 && words[1] == arguments[1]) return "the response file names only itself";
    arguments = std::move(words);
    return nullptr;
}

}  // namespace

Options parse_options(const std::vector<std::string>& arguments, const std::vector<bool>& matched) {
    Options options;
    bool zone_given = false;
    bool options_end = false;
    const char* last_option = nullptr;
    bool output_matched = false;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (!options_end && argument == "--") {
            options_end = true;
            last_option = argument.c_str();
            continue;
        }
        if (options_end || argument.size() <= 2 || argument.compare(0, 2, "--") != 0) {
            options.names.push_back(argument);
            if (options.names.size() == 2) output_matched = at < matched.size() && matched[at];
            continue;
        }
        last_option = argument.c_str();
        if (!take_option(argument, zone_given, options)) return options;
        if (options.help || options.version) return options;  // the rest is not looked at
    }
    // A count of names that options made wrong (`plovex a.log --lf`) is
    // said; a bare wrong count is the usage alone, as it always was.
    if (options.names.size() != 2 && last_option != nullptr) {
        if (options.names.empty()) {
            options.refused = last_option;
            options.refusal = "no input and no output named";
        } else if (options.names.size() == 1) {
            options.refused = options.names[0];
            options.refusal = "no output named after this input";
        } else {
            options.refused = options.names[2];
            options.refusal = "a third name: an input and an output are taken";
        }
    } else if (options.names.size() == 2 && output_matched) {
        options.refused = options.names[1];
        options.refusal = "a wildcard matched this output: type the output's name";
    }
    return options;
}

// in_word is kept apart from word so that an empty pair of quotes still counts as a word. Quotes
// may open or close inside a word: "" "a b"c gives an empty word and then a bc. On false, words
// already holds what was found, the unclosed word included.
bool split_response_words(const std::string& text, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false;
    char quote = '\0';
    for (const char c : text) {
        if (quote != '\0') {
            if (c == quote) quote = '\0';
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (is_space(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return quote == '\0';
}

CommandLine expand_response_files(std::vector<std::string> arguments, std::vector<bool> matched) {
    CommandLine line;
    line.arguments = std::move(arguments);
    line.matched = std::move(matched);
    if (line.arguments.size() != 2 || line.arguments[1][0] != '@') return line;
    const std::string response_file = line.arguments[1].substr(1);
    std::string text;
    switch (read_whole_file(response_file.c_str(), text)) {
    case Read::failed: return line;
    case Read::too_large: line.refusal = "the response file is larger than 64 KiB"; break;
    case Read::folder: line.refusal = "a folder, not a response file"; break;
    case Read::loop: line.refusal = "a loop of symbolic links, not a response file"; break;
    case Read::whole:
        line.matched.clear();
        line.refusal = take_words(text, line.arguments);
        break;
    }
    if (line.refusal == nullptr) return line;
    line.response_file = response_file;
    return line;
}

}  // namespace plovex
