#include "text_stream.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "interrupt.hpp"

namespace plovex {

namespace {

constexpr char carriage_return = '\r';
constexpr char end_of_file_mark = '\x1a';

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept {
    if (fd_ < 0) return true;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0;
}

ReadResult InputStream::read_record(std::string_view& record) {
    for (;;) {
        const std::size_t available = end_ - begin_;
        const char* const start = buffer_ + begin_;
        const std::size_t window = available < max_record_length ? available : max_record_length;
        std::size_t length = 0;
        if (const void* lf = std::memchr(start, '\n', window)) {
            length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
        } else if (available >= max_record_length || (at_end_ && available > 0)) {
            length = window;
        } else if (at_end_) {
            return ReadResult::end;
        } else {
            const ReadResult filled = fill();
            if (filled != ReadResult::record) return filled;
            continue;
        }
        record = std::string_view(start, length);
        begin_ += length;
        return ReadResult::record;
    }
}

// Moves the unfinished record to the front and reads one block behind it.
ReadResult InputStream::fill() {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        const ssize_t count = ::read(fd_, buffer_ + end_, capacity_ - end_);
        if (count > 0) {
            end_ += translate(buffer_ + end_, static_cast<std::size_t>(count));
            return ReadResult::record;
        }
        if (count == 0) {
            at_end_ = true;
            return ReadResult::record;
        }
        if (errno != EINTR) return ReadResult::failed;
        if (interrupt_signal() != 0) return ReadResult::interrupted;
    }
}

// Applies the input rules to freshly read bytes in place: the first Ctrl-Z
// ends the input, and every CR is dropped. Returns the length left.
std::size_t InputStream::translate(char* text, std::size_t length) {
    if (const void* mark = std::memchr(text, end_of_file_mark, length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(mark) - text);
        at_end_ = true;
    }
    char* cr = static_cast<char*>(std::memchr(text, carriage_return, length));
    if (cr == nullptr) return length;
    char* kept_end = cr;
    const char* const end = text + length;
    const char* next = cr + 1;
    while (next < end) {
        const void* found = std::memchr(next, carriage_return, static_cast<std::size_t>(end - next));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        const std::size_t run = static_cast<std::size_t>(stop - next);
        std::memmove(kept_end, next, run);
        kept_end += run;
        next = stop + 1;
    }
    return static_cast<std::size_t>(kept_end - text);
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
        char* end = reserve(2);
        end[0] = '\r';
        end[1] = '\n';
        commit(end + 2);
        wrote_line_end = true;
        text.remove_prefix(lf + 1);
    }
    if (line_buffered_ && wrote_line_end) flush();
}

// Loops until every byte is out. An interrupted write is resumed even when
// the run is asked to stop, so that the output ends with a whole line.
bool OutputStream::flush() {
    const char* next = buffer_;
    const char* const end = buffer_ + used_;
    used_ = 0;
    while (!failed_ && next < end) {
        const ssize_t count = ::write(fd_, next, static_cast<std::size_t>(end - next));
        if (count > 0) {
            next += count;
        } else if (count == 0 || errno != EINTR) {
            failed_ = true;
        }
    }
    return !failed_;
}

}  // namespace plovex
