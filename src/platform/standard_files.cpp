#include "platform/standard_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plovex {
namespace {

constexpr unsigned null_device_major = 1;
constexpr unsigned null_device_minor = 3;
constexpr const char* null_device = "/dev/null";

bool is_null_device(const struct stat& status) noexcept {
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(null_device_major, null_device_minor);
}

bool same_time(const struct timespec& a, const struct timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool reaches(const struct stat& file, int fd) noexcept {
    struct stat standard {};
    return ::fstat(fd, &standard) == 0 && same_file(file, standard);
}

// The status of the output's file. "-" is standard output, as in cat,
// gzip and tar, even where no /proc gives /dev/stdout; "./-" is a file of
// that name.
int output_status(const char* output_name, struct stat& status) noexcept {
    return std::strcmp(output_name, "-") == 0 ? ::fstat(STDOUT_FILENO, &status) : ::stat(output_name, &status);
}

}  // namespace

int guard_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (errno != EBADF) return errno;
        // The lowest free descriptor: this one, as those below it are open.
        const int opened = ::open(null_device, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0) return errno;
        if (opened != fd) return EBADF;
    }
    return 0;
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    if (a.st_ino != b.st_ino) return false;
    return a.st_dev == b.st_dev || (a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
                                    same_time(a.st_ctim, b.st_ctim) && a.st_mode == b.st_mode);
}

int standard_descriptor_reached(const char* output_name) noexcept {
    if (std::strcmp(output_name, "-") == 0) return STDOUT_FILENO;
    struct stat output {};
    if (::stat(output_name, &output) != 0) return -1;
    if (reaches(output, STDOUT_FILENO)) return STDOUT_FILENO;
    if (reaches(output, STDERR_FILENO)) return STDERR_FILENO;
    return -1;
}

bool names_standard_input(const char* input_name) noexcept {
    for (const char* name : {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        if (std::strcmp(input_name, name) == 0) return true;
    }
    return false;
}

ConsoleRoute console_route(const char* output_name) noexcept {
    struct stat output {};
    if (output_status(output_name, output) != 0 || is_null_device(output)) return ConsoleRoute::apart;
    const bool standard_output = reaches(output, STDOUT_FILENO);
    const bool standard_error = reaches(output, STDERR_FILENO);
    if (standard_output && standard_error) return ConsoleRoute::nowhere;
    if (standard_output) return ConsoleRoute::all_to_error;
    if (standard_error) return ConsoleRoute::all_to_output;
    return ConsoleRoute::apart;
}

}  // namespace plovex
