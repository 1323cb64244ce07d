#pragma once
// The input file's own bytes, and the watch on a regular file cut while it
// is read. Its first bytes are looked at through a TextStart over it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

#include "input/byte_source.hpp"

namespace plovex {

class FileBytes final : public ByteSource {
public:
    explicit FileBytes(int fd) noexcept : fd_(fd) {}

    int fd() const noexcept { return fd_; }

    // For a regular file that had bytes when opened, checked at every read:
    // the reading ends in a failure (EIO, damage() saying so) once the file
    // was cut while it was read (copy-and-truncate rotation), whatever was
    // written after the cut. The bytes read last are still in their place
    // and the file is not shorter than what was read; at the end, it is not
    // shorter than when it was opened. The block in which a cut is seen is
    // not given. A file that grows is read to the end it meets; one that
    // says it is empty (in /proc, /sys) is read as a stream.
    void watch_size(bool regular, off_t start, off_t size_at_open) noexcept {
        watched_ = regular && size_at_open > 0;
        start_ = start;
        size_at_open_ = size_at_open;
    }

    // For a file that can keep the reading waiting (a pipe, a FIFO, a
    // terminal): `waiting(context)` is called before a read that would
    // wait, so that what the run holds for the console is shown while the
    // input is silent.
    void before_waiting(void (*waiting)(void* context) noexcept, void* context) noexcept {
        waiting_ = waiting;
        waiting_context_ = context;
    }

    ssize_t read(char* to, std::size_t size) override;

private:
    // The last bytes read, looked for again in the file at the next read.
    static constexpr std::size_t tail_size = 64;

    bool cut_before(std::size_t count) noexcept;
    void keep_tail(const char* bytes, std::size_t count) noexcept;
    void note_cut(off_t size_now) noexcept;

    int fd_;
    std::uint64_t read_ = 0;  // bytes read from the descriptor and given
    bool watched_ = false;
    off_t start_ = 0;
    off_t size_at_open_ = 0;
    char tail_[tail_size]{};
    std::size_t tail_length_ = 0;
    void (*waiting_)(void* context) noexcept = nullptr;
    void* waiting_context_ = nullptr;
};

}  // namespace plovex
