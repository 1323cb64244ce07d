#include "command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "system_calls.hpp"

namespace plovex {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

enum class Read { whole, too_large, failed };

// The whole file into `text`, up to most_response_file_bytes; failed when
// it cannot be opened or read to its end, or when a stop signal came while
// it waited (a FIFO, an endless device).
Read read_whole_file(const char* name, std::string& text) {
    FileDescriptor file(retry_interrupted(GiveUp::on_interrupt, [name] { return ::open(name, O_RDONLY | O_CLOEXEC); }));
    if (!file.is_open()) return Read::failed;
    char block[4096];
    for (;;) {
        const ssize_t count =
            retry_interrupted(GiveUp::on_interrupt, [&] { return ::read(file.get(), block, sizeof block); });
        if (count < 0) return Read::failed;
        if (count == 0) return Read::whole;
        text.append(block, static_cast<std::size_t>(count));
        if (text.size() > most_response_file_bytes) return Read::too_large;
    }
}

}  // namespace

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

CommandLine expand_response_files(int argc, const char* const* argv) {
    CommandLine line;
    line.arguments.assign(argv, argv + argc);
    if (argc != 2 || argv[1][0] != '@') return line;
    std::string text;
    switch (read_whole_file(argv[1] + 1, text)) {
    case Read::failed: return line;
    case Read::too_large:
        line.refusal = "the response file is larger than 64 KiB";
        break;
    case Read::whole: {
        std::vector<std::string> words{line.arguments[0]};
        if (split_response_words(text, words)) {
            line.arguments = std::move(words);
            return line;
        }
        line.refusal = "a quote in the response file is not closed";
        break;
    }
    }
    line.response_file = argv[1] + 1;
    return line;
}

}  // namespace plovex
