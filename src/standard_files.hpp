#pragma once
// Which file a name reaches, against the files the standard descriptors
// stand on.

#include <sys/stat.h>

namespace plovex {

// The same file: the same inode of the same file system.
bool same_file(const struct stat& a, const struct stat& b) noexcept;

// True when `output_name` reaches the file or device standard output
// stands on (following links: /dev/stdout, /dev/fd/1, or the file it is
// redirected to), the null device aside, which discards the console and the
// output alike.
bool names_standard_output(const char* output_name) noexcept;

}  // namespace plovex
