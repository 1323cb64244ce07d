/*
 * Moves bytes between file descriptors and the streams' buffers. On the way in, fill() packs what
 * the caller left to the front of the buffer and reads more behind it through read_block(). On the
 * way out, text and whole lines gather in a buffer that flush() hands to write_all(), which alone
 * calls write and records failure. That failure is sticky, so callers may go on writing and check
 * failed() later.
 */
#include "text_stream.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "interrupt.hpp"

namespace plovex {

SystemCalls system_calls = {::read, ::write, ::close};

namespace {

constexpr char carriage_return = '\r';
constexpr char end_of_file_mark = '\x1a';

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept {
    if (fd_ < 0) return true;
    // fd_ is cleared before the call, so a later close() or the destructor cannot close a number
    // the system may have given out again.
    const int result = system_calls.close(std::exchange(fd_, -1));
    return result == 0;
}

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
            // For "ab", Ctrl-Z, "cd" this keeps 2; the bytes after the mark stay in the buffer but
            // are not counted.
            kept = static_cast<std::size_t>(static_cast<const char*>(mark) - to);
            return BlockRead::ended;
        }
        if (count == 0) return BlockRead::ended;
        if (errno != EINTR) return BlockRead::failed;
        if (interrupt_signal() != 0) return BlockRead::interrupted;
    }
}

char* copy_without_carriage_returns(char* to, const char* from, const char* end) noexcept {
    for (; from < end; ++from) {
        // `to` never gets ahead of `from`, so copying forward in place overwrites only bytes
        // already read.
        if (*from != carriage_return) *to++ = *from;
    }
    return to;
}

FillResult InputStream::fill() {
    // Pending bytes "a\rbc" become "abc" at the front, and end_ becomes 3. Views from an earlier
    // pending() no longer hold after this.
    end_ = static_cast<std::size_t>(copy_without_carriage_returns(buffer_, buffer_ + begin_, buffer_ + end_) - buffer_);
    begin_ = 0;
    std::size_t kept = 0;
    const BlockRead read = read_block(fd_, buffer_ + end_, capacity_ - end_, kept);
    // Added whatever the result: an ended read may still bring bytes before its Ctrl-Z, and a
    // failed one adds 0.
    end_ += kept;
    switch (read) {
    case BlockRead::read: return FillResult::filled;
    // The end counts as filled too, so callers learn of it from at_end().
    case BlockRead::ended: at_end_ = true; return FillResult::filled;
    case BlockRead::failed: return FillResult::failed;
    case BlockRead::interrupted: return FillResult::interrupted;
    }
    return FillResult::failed;
}

void OutputStream::write_text(std::string_view text) {
    bool wrote_line_end = false;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t run = lf == std::string_view::npos ? text.size() : lf;
        std::string_view piece = text.substr(0, run);
        while (!piece.empty()) {
            if (used_ == output_buffer_size) flush();
            const std::size_t room = output_buffer_size - used_;
            const std::size_t take = piece.size() < room ? piece.size() : room;
            std::memcpy(buffer_ + used_, piece.data(), take);
            used_ += take;
            piece.remove_prefix(take);
        }
        if (lf == std::string_view::npos) break;
        // Reserving both bytes together keeps a CR LF from being split between two fillings of the
        // buffer.
        char* end = reserve(2);
        end[0] = '\r';
        end[1] = '\n';
        commit(end + 2);
        wrote_line_end = true;
        text.remove_prefix(lf + 1);
    }
    if (line_buffered_ && wrote_line_end) flush();
}

bool OutputStream::flush() {
    write_all(buffer_, buffer_ + used_);
    // Emptied even after a failed write, so that loops waiting for room still go on; the bytes are
    // dropped.
    used_ = 0;
    return !failed_;
}

std::size_t OutputStream::put_lines(std::string_view lines, std::size_t line_room) {
    // A line that would start past this offset goes after a flush.
    const std::size_t last_start = output_buffer_size - line_room;
    std::size_t taken = 0;
    while (taken < lines.size() && !failed_) {
        if (used_ > last_start) {
            flush();
            continue;
        }
        const std::string_view rest = lines.substr(taken);
        // The first LF at or after this offset ends the last line that may start by last_start. If
        // `from` is 100, a LF at index 99 leaves used_ equal to last_start, and one more line
        // still fits; a LF at 100 passes it. No such LF means the whole rest fits.
        const std::size_t from = last_start - used_;
        const void* const lf = from < rest.size() ? std::memchr(rest.data() + from, '\n', rest.size() - from) : nullptr;
        if (lf == nullptr) {
            std::memcpy(buffer_ + used_, rest.data(), rest.size());
            used_ += rest.size();
            return lines.size();
        }
        const auto piece = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - rest.data());
        // With nothing buffered ahead of it, the piece can be written from where it stands, which
        // saves the copy.
        if (used_ == 0) {
            write_all(rest.data(), rest.data() + piece);
        } else {
            std::memcpy(buffer_ + used_, rest.data(), piece);
            used_ += piece;
            flush();
        }
        taken += piece;
    }
    return taken;
}

// Loops until every byte is out. An interrupted write is resumed even when
// the run is asked to stop, so that the output ends with a whole line; only
// a second interrupt gives it up, for a reader that never reads.
void OutputStream::write_all(const char* next, const char* end) {
    while (!failed_ && next < end) {
        const auto wanted = static_cast<std::size_t>(end - next);
        const ssize_t count = system_calls.write(fd_, next, wanted);
        if (count > 0) {
            const auto written = static_cast<std::size_t>(count);
            const void* const last_lf = ::memrchr(next, '\n', written);
            // After writing "ab\r\ncd" the count is 6 - 3 - 1 = 2; a write without any LF adds its
            // whole length to the line already begun.
            unfinished_line_ = last_lf == nullptr ? unfinished_line_ + written
                                                  : static_cast<std::size_t>(next + written - static_cast<const char*>(last_lf) - 1);
            next += count;
            // A write that took everything is no reason to give up, even after a second interrupt.
            if (written < wanted && interrupt_repeated()) failed_ = abandoned_ = true;
        } else if (count == 0 || errno != EINTR) {
            // A write of 0 bytes counts as a failure, since retrying it could loop forever.
            failed_ = true;
        } else if (interrupt_repeated()) {
            failed_ = abandoned_ = true;
        }
    }
}

}  // namespace plovex
