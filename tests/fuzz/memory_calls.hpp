#pragma once
// The system calls of a fuzz run, in memory: the input read from
// pending_input in reads of at most read_size bytes, the output and the
// console caught, nothing closed and no space taken; and the check that
// stops the run when a property breaks.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/system_calls.hpp"
#include "test_files.hpp"

namespace plovex::fuzzing {

inline std::string_view pending_input;
inline std::size_t read_size = 1;
inline std::string written;
inline std::string console_written;
inline constexpr int input_fd = -1;
inline constexpr int output_fd = -1;
inline constexpr int console_fd = -2;

inline ssize_t read_memory(int, void* buffer, std::size_t size) {
    const std::size_t count = std::min({size, read_size, pending_input.size()});
    std::memcpy(buffer, pending_input.data(), count);
    pending_input.remove_prefix(count);
    return static_cast<ssize_t>(count);
}

inline ssize_t write_memory(int fd, const void* buffer, std::size_t size) {
    (fd == output_fd ? written : console_written).append(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
}

inline int close_nothing(int) { return 0; }
inline int take_no_space(int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}

inline void use_memory_calls() {
    system_calls = {read_memory, write_memory, testing::write_gathered, close_nothing, take_no_space};
}

inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace plovex::fuzzing
