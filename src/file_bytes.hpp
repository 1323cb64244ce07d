#pragma once
// The input file's own bytes. The first few are looked at to tell its
// format, and kept, so that what reads the file after the look loses none
// of them, from a pipe too.

#include <cstddef>
#include <string_view>

#include "byte_source.hpp"

namespace plovex {

class FileBytes final : public ByteSource {
public:
    // Enough to tell every format apart from text.
    static constexpr std::size_t most_looked_at = 16;

    explicit FileBytes(int fd) noexcept : fd_(fd) {}

    int fd() const noexcept { return fd_; }

    // Reads the first `size` bytes (at most most_looked_at; fewer when the
    // file is shorter), which read() gives first: 0, or EINTR when a stop
    // signal came while it waited. A read that fails leaves its errno to
    // the first read(), so that the run reports it as the reading's.
    int look(std::size_t size);
    std::string_view looked_at() const noexcept { return {looked_at_, looked_at_length_}; }

    ssize_t read(char* to, std::size_t size) override;

private:
    int fd_;
    char looked_at_[most_looked_at]{};
    std::size_t looked_at_length_ = 0;
    std::size_t given_ = 0;  // of the bytes looked at
    int look_error_ = 0;
};

}  // namespace plovex
