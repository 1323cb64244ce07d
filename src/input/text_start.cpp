/*
 * Reads the start of a text into a buffer, then replays it in front of the rest. look() fills the
 * buffer and look_through_zeros() empties it again while it holds only zeros, keeping their count.
 * read() gives back those zeros, then the buffer, then the text itself. Looking comes before the
 * first read(), whose `given_` counts into the buffer.
 */
#include "input/text_start.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace plovex {

int TextStart::look(std::size_t size) {
    size = std::min(size, most_looked_at);
    while (looked_at_length_ < size && !ended_ && look_error_ == 0) {
        const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] {
            return text_.read(looked_at_.get() + looked_at_length_, size - looked_at_length_);
        });
        // Not stored in look_error_, so a later look() can go on from the bytes already held.
        if (count < 0 && errno == EINTR) return EINTR;
        if (count < 0) look_error_ = errno;
        if (count == 0) ended_ = true;
        if (count > 0) looked_at_length_ += static_cast<std::size_t>(count);
    }
    return 0;
}

int TextStart::look_through_zeros() {
    for (;;) {
        if (const int error = look(most_looked_at)) return error;
        if (ended_ || look_error_ != 0 || looked_at().find_first_not_of('\0') != std::string_view::npos) return 0;
        // Only full buffers of zeros are counted: of 25000 zeros before a log, 20482 are passed
        // over and 4518 stay at the front of looked_at().
        zeros_passed_ += looked_at_length_;
        looked_at_length_ = 0;
    }
}

// The zeros passed over, then the bytes looked at and the text's next ones
// in one read, so that a block read after them stands where a block of
// the text would.
ssize_t TextStart::read(char* to, std::size_t size) {
    if (zeros_given_ < zeros_passed_) {
        const auto zeros = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros_passed_ - zeros_given_));
        std::memset(to, 0, zeros);
        zeros_given_ += zeros;
        return static_cast<ssize_t>(zeros);
    }
    const std::size_t kept = std::min(size, looked_at_length_ - given_);
    std::memcpy(to, looked_at_.get() + given_, kept);
    given_ += kept;
    if (kept == size) return static_cast<ssize_t>(kept);
    // Bytes read before the failure go out first; the next call reports it, once, as the exchange
    // clears it.
    if (look_error_ != 0) {
        if (kept > 0) return static_cast<ssize_t>(kept);
        errno = std::exchange(look_error_, 0);
        return -1;
    }
    const ssize_t count = text_.read(to + kept, size - kept);
    if (count < 0) return kept > 0 ? static_cast<ssize_t>(kept) : count;
    return static_cast<ssize_t>(kept) + count;
}

}  // namespace plovex
