#pragma once
// One run of the converter and the exit statuses it ends with.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "text_stream.hpp"

namespace plovex {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_interrupted = 255;

// The run's two console streams: standard output takes the marks, the
// progress lines, the summary and the messages, unless the output file is
// standard output itself; then standard error takes them, and it always
// takes the report of an interrupt.
struct Console {
    OutputStream& output;
    OutputStream& error;
};

struct Parallelism;

// Converts the file named input_name into the file named output_name,
// printing the marks, the progress lines and the closing count, or the
// message of the failure that ended the run. Returns the exit status. A
// large regular input is converted on the workers that `parallelism` gives;
// any other, sequentially.
int run_conversion(const char* input_name, const char* output_name, Console console, Parallelism parallelism);

void print(OutputStream& console, std::initializer_list<std::string_view> texts);

// The marks and progress lines for `converted` more records.
void count_records(OutputStream& console, std::uint64_t& records_written, std::uint64_t converted);

enum class Outcome { converted, read_failed, write_failed, interrupted };

// The one pass: every record read becomes one line of the output, and the
// console shows the marks and progress lines as records_written grows.
Outcome convert_records(InputStream& input, OutputStream& output, OutputStream& console,
                        std::uint64_t& records_written);

}  // namespace plovex
