/*
 * Reads a descriptor in order or at a given offset and, for a watched file, turns a cut into EIO
 * with a damage note. Each block read in order is checked against the file's present size and the
 * last bytes given, and only then joins the tail and the count in read_, which the next check
 * starts from.
 */
#include "input/file_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "text/fixed_text.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

ssize_t FileBytes::read(char* to, std::size_t size) {
    if (waiting_ != nullptr) {
        if (read_would_wait(fd_)) waiting_(waiting_context_);
    }
    const ssize_t count = system_calls.read(fd_, to, size);
    if (count < 0) return count;
    const auto length = static_cast<std::size_t>(count);
    // Checked before keep_tail() and read_ change, as cut_before() takes read_ for the place where
    // this block begins.
    if (watched_ && cut_before(length)) {
        errno = EIO;
        return -1;
    }
    keep_tail(to, length);
    read_ += length;
    return count;
}

off_t FileBytes::seek(off_t offset, int whence) noexcept {
    const off_t at = seek_file(fd_, offset, whence);
    if (at < 0) return at;
    read_ = static_cast<std::uint64_t>(at - start_);
    tail_length_ = 0;  // nothing read there yet to look for again
    return at;
}

ssize_t FileBytes::read_at(char* to, std::size_t size, off_t offset) noexcept {
    const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] { return plovex::read_at(fd_, to, size, offset); });
    if (count < 0 || !watched_) return count;
    std::int64_t size_now = 0;
    // The size is asked after the bytes are read, so a cut made during the read is seen too.
    if (file_size(fd_, size_now) == 0 && size_now < size_at_open_) {
        note_cut(size_now);
        errno = EIO;
        return -1;
    }
    return count;
}

// Where the bytes read last stood, the file holds other bytes (a hole, or
// the text written after a cut), or it is shorter than what was read.
bool FileBytes::cut_before(std::size_t count) noexcept {
    std::int64_t size_now = 0;
    if (file_size(fd_, size_now) != 0) return false;
    const off_t end = start_ + static_cast<off_t>(read_);
    // With start_ 0, read_ 100 and count 50, a size of 149 is a cut and 150 is not. At the end
    // (count 0), stopping at 150 is a cut if the file had 200 bytes when opened.
    bool cut = size_now < end + static_cast<off_t>(count) || (count == 0 && end < size_at_open_);
    if (!cut && tail_length_ > 0) {
        char there[tail_size];
        const off_t tail_start = end - static_cast<off_t>(tail_length_);
        // A short or failed read of the tail counts as a cut, like bytes that differ.
        cut = plovex::read_at(fd_, there, tail_length_, tail_start) != static_cast<ssize_t>(tail_length_) ||
              std::memcmp(there, tail_, tail_length_) != 0;
    }
    if (cut) note_cut(size_now);
    return cut;
}

void FileBytes::keep_tail(const char* bytes, std::size_t count) noexcept {
    if (count >= tail_size) {
        std::memcpy(tail_, bytes + count - tail_size, tail_size);
        tail_length_ = tail_size;
        return;
    }
    // Makes room by dropping the oldest bytes: with 64 kept and 10 new, the last 54 move to the
    // front and the 10 follow. With 20 kept, all stay and the tail grows to 30.
    const std::size_t kept = std::min(tail_length_, tail_size - count);
    std::memmove(tail_, tail_ + tail_length_ - kept, kept);
    std::memcpy(tail_ + kept, bytes, count);
    tail_length_ = kept + count;
}

void FileBytes::note_cut(off_t size_now) noexcept {
    char text[160];
    const std::size_t length =
        put_text(text, sizeof text,
                 {"the file shrank while it was read: ", Decimal(static_cast<std::uint64_t>(size_at_open_)),
                  " bytes when opened, ", Decimal(static_cast<std::uint64_t>(size_now)), " at its end, after ",
                  Decimal(static_cast<std::uint64_t>(start_) + read_), " were read"});
    note_damage(std::string_view(text, length));
}

}  // namespace plovex
