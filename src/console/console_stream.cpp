#include "console/console_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/interrupt.hpp"
#include "platform/os.hpp"
#include "text/byte_scan.hpp"

namespace plovex {

void ConsoleStream::write_lines(std::string_view text, std::string_view line_end) {
    bool wrote_line_end = false;
    for (;;) {
        const char* const lf = find_first_byte(text.data(), '\n', text.size());
        const std::size_t length = lf == nullptr ? text.size() : static_cast<std::size_t>(lf - text.data());
        put(text.substr(0, length));
        if (lf == nullptr) break;
        // A line end is never split between two writes.
        if (buffer_size - used_ < line_end.size()) flush();
        put(line_end);
        wrote_line_end = true;
        text.remove_prefix(length + 1);
    }
    if (buffering_ == Buffering::line && wrote_line_end) flush();
    if (buffering_ == Buffering::timed && held_too_long()) flush();
}

void ConsoleStream::put(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == buffer_size) flush();
        const std::size_t take = std::min(bytes.size(), buffer_size - used_);
        std::memcpy(buffer_.get() + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
    }
}

// The coarse clock is asked once a text.
bool ConsoleStream::held_too_long() noexcept {
    const long now = coarse_seconds();
    if (now < 0) return true;
    if (used_ < console_bytes_held && now - last_flush_second_ < console_seconds_held) return false;
    last_flush_second_ = now;
    return true;
}

// Loops until every byte is out. An interrupted write is resumed even when
// the run is asked to stop; only a second interrupt gives it up, for a
// reader that never reads.
bool ConsoleStream::flush() {
    std::size_t written = 0;
    while (!failed_ && written < used_) {
        const ssize_t result = retry_interrupted(GiveUp::on_second_interrupt, [&] {
            return system_calls.write(fd_, buffer_.get() + written, used_ - written);
        });
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            if (written < used_ && interrupt_repeated()) failed_ = true;
        } else if (result < 0 && errno == EINTR) {
            failed_ = true;  // given up at a second interrupt
        } else {
            failed_ = true;
            error_ = result == 0 ? EIO : errno;  // a write of nothing has no errno
        }
    }
    used_ = 0;
    return !failed_;
}

}  // namespace plovex
