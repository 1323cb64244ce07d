#pragma once
// One run of the converter and the exit statuses it ends with.

#include "console.hpp"
#include "parallel_pass.hpp"

namespace plovex {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
// Not a process status: the run was interrupted and said so, and the
// process ends by the signal (end_by_signal()).
inline constexpr int exit_interrupted = -1;

// Converts the file named input_name into the file named output_name,
// printing the marks, the progress lines and the closing count, or the
// message of the failure that ended the run. Returns the exit status. A
// large regular input is converted on the workers that `parallelism` gives;
// any other, sequentially.
int run_conversion(const char* input_name, const char* output_name, Console console, Parallelism parallelism);

}  // namespace plovex
