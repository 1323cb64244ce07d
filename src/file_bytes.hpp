#pragma once
// The input file's own bytes. The first few are looked at to tell its
// format, and kept, so that what reads the file after the look loses none
// of them, from a pipe too.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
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

    // For a regular file: the reading ends in a failure (EIO, damage()
    // saying so) when the file ends before the size it had when opened, or
    // is shorter at the end than what was read: it was cut while it was read
    // (copy-and-truncate rotation). A file that grows is read to the end it
    // meets.
    void watch_size(bool regular, off_t start, off_t size_at_open) noexcept {
        watched_ = regular;
        start_ = start;
        size_at_open_ = size_at_open;
    }

    ssize_t read(char* to, std::size_t size) override;

private:
    bool cut_short() noexcept;

    int fd_;
    char looked_at_[most_looked_at]{};
    std::size_t looked_at_length_ = 0;
    std::size_t given_ = 0;  // of the bytes looked at
    int look_error_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the descriptor
    bool watched_ = false;
    off_t start_ = 0;
    off_t size_at_open_ = 0;
};

}  // namespace plovex
