/*
 * Drives a decoder over a file read in blocks: read() calls decode() until it gives text, ends or
 * fails, and decode() consumes bytes that ensure() brings into the buffer. Text decoded before a
 * failure is returned first, and the failure is left to the next call.
 */
#include "compressed_source.hpp"

#include <cerrno>
#include <cstring>

namespace plovex {

// True may still mean fewer than least bytes when the file has ended, so callers check
// available(). least must not exceed the buffer size: a full buffer leaves a read of 0 bytes,
// which would pass for the end of the file.
bool CompressedSource::ensure(std::size_t least) {
    while (available() < least && !input_ended_) {
        if (begin_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, available());
            end_ -= begin_;
            begin_ = 0;
        }
        const ssize_t count = file_.read(buffer_.get() + end_, compressed_block_size - end_);
        if (count < 0) {
            read_failed_ = true;
            error_ = errno;
            if (!file_.damage().empty()) note_damage(file_.damage());  // the file was cut while it was read
            return false;
        }
        if (count == 0) input_ended_ = true;
        end_ += static_cast<std::size_t>(count);
    }
    return true;
}

CompressedSource::Decoded CompressedSource::next_member(std::size_t mark_size,
                                                        bool (*is_mark)(const unsigned char* bytes) noexcept) {
    for (;;) {
        while (available() > 0 && *next() == 0) take(1);
        if (available() > 0) break;
        if (input_ended_) return Decoded::ended;
        if (!ensure(1)) return Decoded::more;
    }
    if (!ensure(mark_size)) return Decoded::more;
    if (available() < mark_size || !is_mark(next())) {
        note_warning("trailing garbage ignored", offset_);
        return Decoded::ended;
    }
    member_start_ = offset_;
    return Decoded::more;
}

// A read of the file that a signal interrupted leaves the decoding where it
// stood, to go on when the read is made again.
ssize_t CompressedSource::read(char* to, std::size_t size) {
    if (damaged_) {
        errno = EIO;
        return -1;
    }
    if (ended_) return 0;
    for (;;) {
        read_failed_ = false;
        std::size_t produced = 0;
        const Decoded decoded = decode(to, size, produced);
        if (read_failed_) {
            // The error is not kept for later: the next call reads the file again and meets it
            // there if it lasts.
            if (produced > 0) return static_cast<ssize_t>(produced);
            errno = error_;
            return -1;
        }
        // Both flags are set before the text is returned, so that the next call reports the end or
        // the damage without decoding again.
        if (decoded == Decoded::ended) ended_ = true;
        if (decoded == Decoded::damaged) damaged_ = true;
        if (produced > 0) return static_cast<ssize_t>(produced);
        if (decoded == Decoded::ended) return 0;
        if (decoded == Decoded::damaged) {
            errno = EIO;
            return -1;
        }
    }
}

}  // namespace plovex
