#pragma once
// The standard descriptors and the names that reach their files: which
// descriptor an output name stands for, and where the console may write
// without entering the output.

namespace plovex {

// Where the console's texts go, so that none enters an output that is a
// standard descriptor's file: standard output takes the messages and
// standard error the reasons, unless the output reaches one of them; then
// the other takes both, and when it reaches both, neither. The null device
// discards the output and the console alike, and changes nothing.
enum class ConsoleRoute { apart, all_to_error, all_to_output, nowhere };

// An output name, looked at once before the run: the standard descriptor
// whose file it reaches ("-", or following links: /dev/stdout, /dev/fd/1,
// /proc/self/fd/1, or the file a descriptor is redirected to), 1 before 2,
// or -1 for none; and the console's route.
struct OutputTarget {
    const char* name;
    int standard_fd;
    ConsoleRoute route;
};
OutputTarget look_at_output(const char* name) noexcept;

}  // namespace plovex
