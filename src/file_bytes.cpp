/*
 * Reads the input while counting its bytes, and turns an end that comes too early on a watched
 * file into a failed read. At a zero count read() asks cut_short(), which compares the position
 * reached with the file's sizes at opening and now, and notes the reason.
 */
#include "file_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "system_calls.hpp"

namespace plovex {

ssize_t FileBytes::read(char* to, std::size_t size) {
    const ssize_t count = system_calls.read(fd_, to, size);
    if (count < 0) return count;
    read_ += static_cast<std::uint64_t>(count);
    if (count == 0 && watched_ && cut_short()) {
        errno = EIO;
        return -1;
    }
    return count;
}

bool FileBytes::cut_short() noexcept {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return false;
    // An offset in the file, as reading may begin past byte 0: start 100 with 900 read gives 1000.
    // Opened at 1200, or now 800 long, the file was cut.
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
