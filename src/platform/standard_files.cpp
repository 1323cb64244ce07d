#include "platform/standard_files.hpp"

#include <cstring>

#include "platform/os.hpp"

namespace plovex {
namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;

bool reaches(const FileStatus& file, int fd) noexcept {
    FileStatus standard;
    return file_status(fd, standard) == 0 && same_file(file, standard);
}

}  // namespace

// "-" is standard output itself, as in cat, gzip and tar, even where no
// /proc gives /dev/stdout and where a pipe has no identity to compare;
// "./-" is a file of that name.
OutputTarget look_at_output(const char* name) noexcept {
    const bool dash = std::strcmp(name, "-") == 0;
    FileStatus output;
    const int error = dash ? file_status(standard_output, output) : named_file_status(name, output);
    const bool reaches_output = dash || (error == 0 && reaches(output, standard_output));
    const bool reaches_error = error == 0 && reaches(output, standard_error);
    OutputTarget target{name, reaches_output ? standard_output : reaches_error ? standard_error : -1, ConsoleRoute::apart};
    if (error != 0 || output.kind == FileKind::null_device) return target;
    if (reaches_output && reaches_error) target.route = ConsoleRoute::nowhere;
    else if (reaches_output) target.route = ConsoleRoute::all_to_error;
    else if (reaches_error) target.route = ConsoleRoute::all_to_output;
    return target;
}

}  // namespace plovex
