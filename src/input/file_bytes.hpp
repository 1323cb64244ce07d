#pragma once
// The input file's own bytes, and the watch on a regular file cut while it
// is read, however it is read: in order, from a place it was moved to (a
// zip that libarchive seeks in), or at a place beside the reading (a zip's
// end and central directory). Its first bytes are looked at through a
// TextStart over it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

#include "input/byte_source.hpp"

namespace plovex {

class FileBytes final : public ByteSource {
public:
    // Over `fd`, which stands at `start` (a standard descriptor's file may
    // stand past its beginning).
    explicit FileBytes(int fd, off_t start = 0) noexcept : fd_(fd), start_(start) {}

    int fd() const noexcept { return fd_; }

    // For a regular file that had bytes when opened, checked at every read:
    // the reading ends in a failure (EIO, damage() saying so) once the file
    // was cut while it was read (copy-and-truncate rotation), whatever was
    // written after the cut. The bytes read last are still in their place
    // and the file is not shorter than what was read; at the end, it is not
    // shorter than when it was opened. The block in which a cut is seen is
    // not given. A file that grows is read to the end it meets; one that
    // says it is empty (in /proc, /sys) is read as a stream.
    void watch_size(bool regular, off_t size_at_open) noexcept {
        watched_ = regular && size_at_open > 0;
        size_at_open_ = size_at_open;
    }

    // Moves the reading to `offset` (whence: SEEK_SET or SEEK_CUR), the
    // watch with it: the place reached, or -1 with errno.
    off_t seek(off_t offset, int whence) noexcept;
    // At most `size` bytes at `offset`, beside the reading, each read made
    // again while a signal interrupts it (unless asked to stop): their
    // count, 0 past the end, or -1 with errno (EIO, damage() saying so,
    // once the file is shorter than when it was opened).
    ssize_t read_at(char* to, std::size_t size, off_t offset) noexcept;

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
    off_t start_;
    std::uint64_t read_ = 0;  // the place reached from start_: bytes read and given, or sought
    bool watched_ = false;
    off_t size_at_open_ = 0;
    char tail_[tail_size]{};
    std::size_t tail_length_ = 0;
    void (*waiting_)(void* context) noexcept = nullptr;
    void* waiting_context_ = nullptr;
};

}  // namespace plovex
