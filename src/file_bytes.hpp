#pragma once
// The input file's own bytes, and the watch on a regular file cut while it
// is read. Its first bytes are looked at through a TextStart over it.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <string_view>

#include "byte_source.hpp"

namespace plovex {

class FileBytes final : public ByteSource {
public:
    explicit FileBytes(int fd) noexcept : fd_(fd) {}

    int fd() const noexcept { return fd_; }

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
    std::uint64_t read_ = 0;  // bytes read from the descriptor
    bool watched_ = false;
    off_t start_ = 0;
    off_t size_at_open_ = 0;
};

}  // namespace plovex
