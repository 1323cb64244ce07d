#pragma once
// The standard descriptors and the names that reach their files: which
// descriptor a name stands for, and where the console may write without
// entering the output.

namespace plovex {

// The standard descriptor whose file `output_name` reaches ("-", or
// following links: /dev/stdout, /dev/fd/1, /proc/self/fd/1, or the file a
// descriptor is redirected to): 1 before 2, or -1 for none.
int standard_descriptor_reached(const char* output_name) noexcept;

// Where the console's texts go, so that none enters an output that is a
// standard descriptor's file: standard output takes the messages and
// standard error the reasons, unless the output reaches one of them; then
// the other takes both, and when it reaches both, neither. The null device
// discards the output and the console alike, and changes nothing.
enum class ConsoleRoute { apart, all_to_error, all_to_output, nowhere };
ConsoleRoute console_route(const char* output_name) noexcept;

}  // namespace plovex
