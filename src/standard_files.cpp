/*
 * Tells whether a name leads to the file open as standard output, the null device excepted.
 */
#include "standard_files.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

namespace plovex {
namespace {

constexpr unsigned null_device_major = 1;
constexpr unsigned null_device_minor = 3;

bool is_null_device(const struct stat& status) noexcept {
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(null_device_major, null_device_minor);
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    // Inode numbers are unique only within one device.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_standard_output(const char* output_name) noexcept {
    struct stat output_status {};
    struct stat standard_output {};
    // stat follows links, so /dev/stdout matches its target; a name that does not exist yet gives
    // false.
    if (::stat(output_name, &output_status) != 0 || ::fstat(STDOUT_FILENO, &standard_output) != 0 ||
        !same_file(standard_output, output_status)) {
        return false;
    }
    return !is_null_device(output_status);
}

}  // namespace plovex
