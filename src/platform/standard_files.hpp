#pragma once
// The standard descriptors and the names that reach their files: which
// descriptor a name stands for, and where the console may write without
// entering the output.

#include <sys/stat.h>

namespace plovex {

// 0 when every standard descriptor is open, or when each closed one could
// be opened on the null device in a mode that cannot be used (write-only
// for 0, read-only for 1 and 2): then no file the run opens takes 0, 1 or 2,
// and the console written to a closed one fails as it would. Else errno.
int guard_standard_descriptors() noexcept;

// The same file: the same inode of the same file system, or the same inode
// number, size and times to the nanosecond, which one file shows through an
// overlay mount and through its upper folder (another device number).
bool same_file(const struct stat& a, const struct stat& b) noexcept;

// The standard descriptor whose file `output_name` reaches ("-", or
// following links: /dev/stdout, /dev/fd/1, /proc/self/fd/1, or the file a
// descriptor is redirected to): 1 before 2, or -1 for none.
int standard_descriptor_reached(const char* output_name) noexcept;

// True when `input_name` names descriptor 0 itself: "-", /dev/stdin,
// /dev/fd/0 or /proc/self/fd/0, which are then read from where descriptor
// 0 stands.
bool names_standard_input(const char* input_name) noexcept;

// Where the console's texts go, so that none enters an output that is a
// standard descriptor's file: standard output takes the messages and
// standard error the reasons, unless the output reaches one of them; then
// the other takes both, and when it reaches both, neither. The null device
// discards the output and the console alike, and changes nothing.
enum class ConsoleRoute { apart, all_to_error, all_to_output, nowhere };
ConsoleRoute console_route(const char* output_name) noexcept;

}  // namespace plovex
