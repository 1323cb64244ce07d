#include "text_stream.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "byte_scan.hpp"
#include "interrupt.hpp"

namespace plovex {

SystemCalls system_calls = {::read, ::write, ::close};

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
    const int result = system_calls.close(std::exchange(fd_, -1));
    return result == 0;
}

// Nearly every CR stands right before a LF: the record then ends at the CR,
// which becomes its LF, and nothing is moved. Any other CR is dropped by
// moving the rest of the buffer down over it.
ReadResult InputStream::read_record(std::string_view& record) {
    for (;;) {
        char* const start = buffer_ + begin_;
        const char* const end = buffer_ + end_;
        const std::size_t available = end_ - begin_;
        const std::size_t window = available < max_record_length ? available : max_record_length;
        const auto before = static_cast<std::size_t>(find_first_of<carriage_return, '\n'>(start, window) - start);
        char* const found = start + before;
        if (before < window) {
            if (*found == '\n') return take(before + 1, before + 1, record);
            if (found + 1 < end && found[1] == '\n') {
                *found = '\n';
                return take(before + 1, before + 2, record);
            }
            if (found + 1 < end || at_end_) {
                drop_carriage_returns(found);
                continue;
            }
            // A CR last in the buffer: whether a LF follows is still to be read.
        } else if (available >= max_record_length || (at_end_ && available > 0)) {
            return take(window, window, record);
        } else if (at_end_) {
            return ReadResult::end;
        }
        const ReadResult filled = fill();
        if (filled != ReadResult::record) return filled;
    }
}

ReadResult InputStream::take(std::size_t length, std::size_t consumed, std::string_view& record) {
    record = std::string_view(buffer_ + begin_, length);
    begin_ += consumed;
    return ReadResult::record;
}

void InputStream::drop_carriage_returns(char* from) {
    const char* const end = buffer_ + end_;
    char* kept_end = from;
    for (const char* next = from + 1; next <= end;) {
        const char* const stop = find_first_of<carriage_return>(next, static_cast<std::size_t>(end - next));
        const auto run = static_cast<std::size_t>(stop - next);
        std::memmove(kept_end, next, run);
        kept_end += run;
        next = stop + 1;
    }
    end_ = static_cast<std::size_t>(kept_end - buffer_);
}

// Moves the unfinished record to the front and reads one block behind it;
// the first Ctrl-Z ends the input there.
ReadResult InputStream::fill() {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        const ssize_t count = system_calls.read(fd_, buffer_ + end_, capacity_ - end_);
        if (count > 0) {
            char* const text = buffer_ + end_;
            const auto length = static_cast<std::size_t>(count);
            const void* const mark = std::memchr(text, end_of_file_mark, length);
            end_ += mark != nullptr ? static_cast<std::size_t>(static_cast<const char*>(mark) - text) : length;
            at_end_ = mark != nullptr;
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
// the run is asked to stop, so that the output ends with a whole line; only
// a second interrupt gives it up, for a reader that never reads.
bool OutputStream::flush() {
    const char* next = buffer_;
    const char* const end = buffer_ + used_;
    used_ = 0;
    while (!failed_ && next < end) {
        const auto wanted = static_cast<std::size_t>(end - next);
        const ssize_t count = system_calls.write(fd_, next, wanted);
        if (count > 0) {
            const auto written = static_cast<std::size_t>(count);
            const void* const last_lf = ::memrchr(next, '\n', written);
            unfinished_line_ = last_lf == nullptr ? unfinished_line_ + written
                                                  : static_cast<std::size_t>(next + written - static_cast<const char*>(last_lf) - 1);
            next += count;
            if (written < wanted && interrupt_repeated()) failed_ = abandoned_ = true;
        } else if (count == 0 || errno != EINTR) {
            failed_ = true;
        } else if (interrupt_repeated()) {
            failed_ = abandoned_ = true;
        }
    }
    return !failed_;
}

}  // namespace plovex
