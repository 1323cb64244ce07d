#include "command_line.hpp"

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "system_calls.hpp"

namespace plovex {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The whole file, or nothing when it cannot be opened or read to its end,
// or when a stop signal came while it waited (a FIFO).
std::optional<std::string> read_whole_file(const char* name) {
    FileDescriptor file(retry_interrupted(GiveUp::on_interrupt, [name] { return ::open(name, O_RDONLY | O_CLOEXEC); }));
    if (!file.is_open()) return std::nullopt;
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t count =
            retry_interrupted(GiveUp::on_interrupt, [&] { return ::read(file.get(), block, sizeof block); });
        if (count < 0) return std::nullopt;
        if (count == 0) return text;
        text.append(block, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::vector<std::string> split_response_words(const std::string& text) {
    std::vector<std::string> words;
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
    return words;
}

std::vector<std::string> expand_response_files(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (i > 0 && argument[0] == '@') {
            if (const auto text = read_whole_file(argument + 1)) {
                for (auto& word : split_response_words(*text)) arguments.push_back(std::move(word));
                continue;
            }
        }
        arguments.emplace_back(argument);
    }
    return arguments;
}

}  // namespace plovex
