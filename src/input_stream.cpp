/*
 * Reads a descriptor block by block into one buffer, retrying a read that a signal broke off
 * unless a stop was asked for. Each refill moves the unread text to the front, less its CRs, and
 * reads behind it, so a record split between two reads becomes contiguous.
 */
#include "input_stream.hpp"

#include <cerrno>
#include <cstring>

#include "interrupt.hpp"

namespace plovex {
namespace {

constexpr char end_of_file_mark = '\x1a';

}  // namespace

BlockRead read_block(int fd, char* to, std::size_t size, std::size_t& kept) {
    kept = 0;
    for (;;) {
        const ssize_t count = system_calls.read(fd, to, size);
        if (count > 0) {
            const auto length = static_cast<std::size_t>(count);
            const void* const mark = std::memchr(to, end_of_file_mark, length);
            if (mark == nullptr) {
                kept = length;
                return BlockRead::read;
            }
            // The mark and what follows it are dropped: of "ab", 0x1A, "cd", kept is 2 and the
            // input has ended.
            kept = static_cast<std::size_t>(static_cast<const char*>(mark) - to);
            return BlockRead::ended;
        }
        if (count == 0) return BlockRead::ended;
        if (errno != EINTR) return BlockRead::failed;
        if (interrupt_signal() != 0) return BlockRead::interrupted;
    }
}

// A failed allocation leaves buffer_ null; fill() needs it non-null.
InputStream::InputStream(int fd) noexcept : fd_(fd), buffer_(allocate(capacity_ + text_padding)) {
    if (buffer_ != nullptr) std::memset(buffer_.get(), 0, text_padding);
}

FillResult InputStream::fill() {
    char* const buffer = buffer_.get();
    end_ = static_cast<std::size_t>(copy_without_carriage_returns(buffer, buffer + begin_, buffer + end_) - buffer);
    begin_ = 0;
    std::size_t kept = 0;
    // Unread text must leave room here: a read of size 0 returns 0, which counts as the end.
    const BlockRead read = read_block(fd_, buffer + end_, capacity_ - end_, kept);
    // Saved before another call can change errno.
    if (read == BlockRead::failed) read_error_ = errno;
    end_ += kept;
    // The scanners read the padding; what it holds never counts, but memory
    // that is read is set.
    std::memset(buffer + end_, 0, text_padding);
    switch (read) {
    case BlockRead::read: return FillResult::filled;
    case BlockRead::ended: at_end_ = true; return FillResult::filled;
    case BlockRead::failed: return FillResult::failed;
    case BlockRead::interrupted: return FillResult::interrupted;
    }
    return FillResult::failed;
}

}  // namespace plovex
