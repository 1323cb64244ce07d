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

int standard_descriptor_reached(const char* output_name) noexcept {
    if (std::strcmp(output_name, "-") == 0) return standard_output;
    FileStatus output;
    if (named_file_status(output_name, output) != 0) return -1;
    if (reaches(output, standard_output)) return standard_output;
    if (reaches(output, standard_error)) return standard_error;
    return -1;
}

ConsoleRoute console_route(const char* output_name) noexcept {
    // "-" is standard output itself, as in cat, gzip and tar, even where no
    // /proc gives /dev/stdout and where a pipe has no identity to compare;
    // "./-" is a file of that name.
    const bool dash = std::strcmp(output_name, "-") == 0;
    FileStatus output;
    const int error = dash ? file_status(standard_output, output) : named_file_status(output_name, output);
    if (error != 0 || output.kind == FileKind::null_device) return ConsoleRoute::apart;
    const bool reaches_output = dash || reaches(output, standard_output);
    const bool reaches_error = reaches(output, standard_error);
    if (reaches_output && reaches_error) return ConsoleRoute::nowhere;
    if (reaches_output) return ConsoleRoute::all_to_error;
    if (reaches_error) return ConsoleRoute::all_to_output;
    return ConsoleRoute::apart;
}

}  // namespace plovex
