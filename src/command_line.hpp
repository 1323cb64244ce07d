#pragma once
// The argument vector as the converter counts it: an argument "@name" that
// names a readable file stands for that file's words.

#include <string>
#include <vector>

namespace plovex {

// An interrupt while a response file is read (a FIFO that waits) leaves the
// argument as typed; the caller looks for the interrupt before counting.
std::vector<std::string> expand_response_files(int argc, const char* const* argv);

// Words of a response file: split at whitespace; text between single or
// double quotes stays together and the quotes are dropped.
std::vector<std::string> split_response_words(const std::string& text);

}  // namespace plovex
