#include "file_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <sys/stat.h>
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
        read_ += static_cast<std::uint64_t>(count);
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
    read_ += static_cast<std::uint64_t>(count);
    if (count == 0 && kept == 0 && watched_ && cut_short()) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(kept) + count;
}

bool FileBytes::cut_short() noexcept {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return false;
    const auto end = static_cast<std::uint64_t>(start_) + read_;
    if (end >= static_cast<std::uint64_t>(size_at_open_) && static_cast<std::uint64_t>(now.st_size) >= end) {
        return false;
    }
    char text[160];
    char* at = text;
    const auto put = [&](std::string_view part) {
        at = std::copy_n(part.data(), std::min(part.size(), static_cast<std::size_t>(text + sizeof text - at)), at);
    };
    const auto number = [&](std::uint64_t value) {
        char digits[24];
        put({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
    };
    put("the file shrank while it was read: ");
    number(static_cast<std::uint64_t>(size_at_open_));
    put(" bytes when opened, ");
    number(static_cast<std::uint64_t>(now.st_size));
    put(" at its end, after ");
    number(end);
    put(" were read");
    note_damage(std::string_view(text, static_cast<std::size_t>(at - text)));
    return true;
}

}  // namespace plovex
