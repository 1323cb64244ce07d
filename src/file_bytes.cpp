#include "file_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system_calls.hpp"

namespace plovex {

int FileBytes::look(std::size_t size) {
    size = std::min(size, most_looked_at);
    while (looked_at_length_ < size) {
        const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] {
            return system_calls.read(fd_, looked_at_ + looked_at_length_, size - looked_at_length_);
        });
        if (count < 0) {
            if (errno == EINTR) return EINTR;
            look_error_ = errno;
            break;
        }
        if (count == 0) break;
        looked_at_length_ += static_cast<std::size_t>(count);
    }
    return 0;
}

// The bytes looked at and the file's next ones in one read, so that a
// block read after them stands where a block of the file would.
ssize_t FileBytes::read(char* to, std::size_t size) {
    if (look_error_ != 0 && given_ == looked_at_length_) {
        errno = look_error_;
        look_error_ = 0;
        return -1;
    }
    const std::size_t kept = std::min(size, looked_at_length_ - given_);
    std::memcpy(to, looked_at_ + given_, kept);
    given_ += kept;
    if (kept == size) return static_cast<ssize_t>(kept);
    const ssize_t count = system_calls.read(fd_, to + kept, size - kept);
    if (count < 0) return kept > 0 ? static_cast<ssize_t>(kept) : count;
    return static_cast<ssize_t>(kept) + count;
}

}  // namespace plovex
