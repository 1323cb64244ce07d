#include "streams/output_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/interrupt.hpp"

namespace plovex {

void OutputStream::write_text(std::string_view text) {
    if (held_count_ != 0) keep_held();
    bool wrote_line_end = false;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t run = lf == std::string_view::npos ? text.size() : lf;
        std::string_view piece = text.substr(0, run);
        while (!piece.empty()) {
            if (used_ == output_buffer_size) flush();
            const std::size_t room = output_buffer_size - used_;
            const std::size_t take = piece.size() < room ? piece.size() : room;
            std::memcpy(buffer_.get() + used_, piece.data(), take);
            used_ += take;
            piece.remove_prefix(take);
        }
        if (lf == std::string_view::npos) break;
        char* const end = reserve(text_line_end_.size());
        std::memcpy(end, text_line_end_.data(), text_line_end_.size());
        commit(end + text_line_end_.size());
        wrote_line_end = true;
        text.remove_prefix(lf + 1);
    }
    if (buffering_ == Buffering::line && wrote_line_end) flush();
    if (buffering_ == Buffering::timed && held_too_long()) flush();
}

// The coarse clock is asked once a text.
bool OutputStream::held_too_long() noexcept {
    const long now = coarse_seconds();
    if (now < 0) return true;
    if (used_ < console_bytes_held && now - last_flush_second_ < console_seconds_held) return false;
    last_flush_second_ = now;
    return true;
}

bool OutputStream::flush() {
    iovec parts[1 + most_held_places];
    int count = 0;
    if (used_ > 0) parts[count++] = {buffer_.get(), used_};
    for (int i = 0; i < held_count_; ++i) parts[count++] = held_[i];
    if (members_ == nullptr) {
        write_all(parts, count);
    } else if (count > 0) {
        give_members(parts, count);
    }
    used_ = 0;
    held_count_ = 0;
    held_length_ = 0;
    return !failed_;
}

bool OutputStream::finish() {
    flush();
    if (members_ == nullptr) return !failed_;
    if (!members_->any_given() && !failed_) {
        iovec nothing{buffer_.get(), 0};
        give_members(&nothing, 1);
    }
    while (const CompressedMembers::Member* const member = members_->oldest(true)) write_member(*member);
    return !failed_;
}

// The oldest members are written as soon as they are compressed; a member
// waits for the oldest only when every one is taken.
void OutputStream::give_members(iovec* parts, int count) {
    bool more = true;
    while (more && !failed_) {
        while (!members_->has_room()) write_member(*members_->oldest(true));
        more = members_->give(parts, count);
        while (const CompressedMembers::Member* const member = members_->oldest(false)) write_member(*member);
    }
}

void OutputStream::write_member(const CompressedMembers::Member& member) {
    if (!failed_ && member.packed_length == 0) {
        failed_ = true;
        error_ = ENOMEM;
    }
    iovec part{member.packed.get(), member.packed_length};
    write_all(&part, 1);
    members_->returned();
}

std::size_t OutputStream::put_lines(std::string_view lines, std::size_t line_room) {
    // A line that would start past this offset goes after a flush.
    const std::size_t last_start = output_buffer_size - line_room;
    std::size_t taken = 0;
    while (taken < lines.size() && !failed_) {
        const std::size_t pending = used_ + held_length_;
        if (pending > last_start) {
            flush();
            continue;
        }
        const std::string_view rest = lines.substr(taken);
        const std::size_t from = last_start - pending;
        const void* const lf = from < rest.size() ? std::memchr(rest.data() + from, '\n', rest.size() - from) : nullptr;
        const auto piece =
            lf == nullptr ? rest.size() : static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - rest.data());
        hold(rest.data(), piece);
        taken += piece;
        if (lf != nullptr) flush();
    }
    return taken;
}

void OutputStream::hold(const char* lines, std::size_t length) noexcept {
    if (held_count_ == most_held_places) keep_held();
    held_[held_count_++] = {const_cast<char*>(lines), length};
    held_length_ += length;
}

void OutputStream::keep_held() noexcept {
    for (int i = 0; i < held_count_; ++i) {
        std::memcpy(buffer_.get() + used_, held_[i].iov_base, held_[i].iov_len);
        used_ += held_[i].iov_len;
    }
    held_count_ = 0;
    held_length_ = 0;
}

// Loops until every byte is out. An interrupted write is resumed even when
// the run is asked to stop, so that the output ends with a whole line; only
// a second interrupt gives it up, for a reader that never reads.
void OutputStream::write_all(iovec* parts, int count) {
    std::size_t written_of_all = 0;
    while (!failed_ && count > 0) {
        std::size_t wanted = 0;
        for (int i = 0; i < count; ++i) wanted += parts[i].iov_len;
        if (taking_space_ && bytes_written_ + wanted > space_taken_) take_space_for(wanted);
        const ssize_t result = retry_interrupted(GiveUp::on_second_interrupt, [&] {
            return count == 1 ? system_calls.write(fd_, parts->iov_base, parts->iov_len)
                              : system_calls.writev(fd_, parts, count);
        });
        if (result > 0) {
            auto written = static_cast<std::size_t>(result);
            bytes_written_ += written;
            written_of_all += written;
            const bool cut_short = written < wanted;
            for (; written > 0; ++parts, --count) {
                const char* const next = static_cast<const char*>(parts->iov_base);
                const std::size_t length = written < parts->iov_len ? written : parts->iov_len;
                const char* const last_lf = find_last_byte(next, '\n', length);
                unfinished_line_ =
                    last_lf == nullptr
                        ? unfinished_line_ + length
                        : static_cast<std::size_t>(next + length - last_lf - 1);
                written -= length;
                if (length < parts->iov_len) {
                    parts->iov_base = const_cast<char*>(next + length);
                    parts->iov_len -= length;
                    break;
                }
            }
            // A member is whole only once all of it is out.
            if (members_ != nullptr) unfinished_line_ = cut_short ? written_of_all : 0;
            if (cut_short && interrupt_repeated()) failed_ = abandoned_ = true;
        } else if (result < 0 && errno == EINTR) {
            failed_ = abandoned_ = true;
        } else {
            failed_ = true;
            error_ = result == 0 ? EIO : errno;  // a write of nothing has no errno
        }
    }
}

// Not taking space only makes the writes slower: a file system that cannot
// (or has no more), or an interrupt, ends the taking, and the writes go on.
void OutputStream::take_space_for(std::size_t length) noexcept {
    const std::uint64_t ahead = std::clamp(bytes_written_, least_space_ahead, most_space_ahead);
    const std::uint64_t end = bytes_written_ + length + ahead;
    if (system_calls.take_space(fd_, static_cast<off_t>(space_taken_), static_cast<off_t>(end - space_taken_)) != 0) {
        taking_space_ = false;
        return;
    }
    space_taken_ = end;
}

}  // namespace plovex
