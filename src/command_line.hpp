#pragma once
// The argument vector as the converter counts it, and its options. A lone
// argument "@name" that names a readable file stands for that file's words
// (options among them), as DOS's runtime expanded a response file in a
// command tail too short for two long names. With two arguments or more,
// none is a response file: the shell has already expanded and unquoted
// them, and a name from a glob that starts with '@' is no response file.

#include <cstddef>
#include <string>
#include <vector>

#include "text/line_settings.hpp"

namespace plovex {

// Two names and room to spare: a larger response file is refused before it
// is read whole.
inline constexpr std::size_t most_response_file_bytes = 65536;

struct CommandLine {
    std::vector<std::string> arguments;
    // For each argument, whether a wildcard that plovex expanded gave it
    // (none when a response file gave the arguments).
    std::vector<bool> matched;
    // Why the response file was refused (too large, or a quote left open),
    // or nullptr; `response_file` is its name.
    const char* refusal = nullptr;
    std::string response_file;
};

// An interrupt while a response file is read (a FIFO that waits) leaves the
// argument as typed; the caller looks for the interrupt before counting.
CommandLine expand_response_files(std::vector<std::string> arguments, std::vector<bool> matched = {});

// What the options ask and the names, GNU style: an option may stand
// anywhere before "--", after which every word is a name; a lone "-" and a
// word with one leading dash, "-x.log", are names. An output that a
// wildcard matched is refused: `plovex *.log` would overwrite a log.
struct Options {
    LineSettings line;
    bool quiet = false;    // --quiet
    bool time_order = false;  // --time-order
    bool help = false;     // --help, before any later option
    bool version = false;  // --version, likewise
    std::vector<std::string> names;
    // Why an option is refused (unknown, malformed, given twice with
    // different values) or the names beside options are not two, or
    // nullptr; `refused` is the word as given.
    const char* refusal = nullptr;
    std::string refused;
};
Options parse_options(const std::vector<std::string>& arguments, const std::vector<bool>& matched = {});

// Words of a response file: split at whitespace; text between single or
// double quotes stays together and the quotes are dropped. False when a
// quote is left open.
bool split_response_words(const std::string& text, std::vector<std::string>& words);

}  // namespace plovex
