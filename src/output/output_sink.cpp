#include "output/output_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/format_table.hpp"
#include "platform/interrupt.hpp"
#include "platform/os.hpp"
#include "text/clf_line.hpp"

namespace plovex {
namespace {

// The text of a compressed output's member: two of each block the sink
// flushes, so that as many workers as CPUs compress within 64 MiB, and no
// more than a thousandth larger than one stream (measured: see
// BENCHMARKS.md).
constexpr std::size_t member_size = output_buffer_size / 2;

}  // namespace

bool OutputSink::take_format_of(std::string_view name, bool in_parallel) {
    const MakeCodec make = codec_for_name(name);
    if (make == nullptr) return true;
    const unsigned workers = in_parallel ? default_compression_workers() : 0;
    // A member's room holds the longest line of any settings: its end is
    // told by member_size and the lines, never by its room.
    return members_.emplace(make, workers, member_size, max_strict_clf_line_length).ready();
}

bool OutputSink::flush() {
    iovec parts[1 + most_held_places];
    int count = 0;
    if (used_ > 0) parts[count++] = {buffer_.get(), used_};
    for (int i = 0; i < held_count_; ++i) parts[count++] = held_[i];
    if (!members_) {
        write_all(parts, count);
    } else if (count > 0) {
        give_members(parts, count);
    }
    used_ = 0;
    held_count_ = 0;
    held_length_ = 0;
    return !failed_;
}

bool OutputSink::finish() {
    flush();
    if (members_ && !members_->any_given() && !failed_) {
        iovec nothing{buffer_.get(), 0};
        give_members(&nothing, 1);
    }
    return drain();
}

bool OutputSink::drain() {
    flush();
    if (!members_) return !failed_;
    while (const CompressedMembers::Member* const member = members_->oldest(true)) write_member(*member);
    return !failed_;
}

// The oldest members are written as soon as they are compressed; a member
// waits for the oldest only when every one is taken.
void OutputSink::give_members(iovec* parts, int count) {
    bool more = true;
    while (more && !failed_) {
        while (!members_->has_room()) write_member(*members_->oldest(true));
        more = members_->give(parts, count);
        while (const CompressedMembers::Member* const member = members_->oldest(false)) write_member(*member);
    }
}

void OutputSink::write_member(const CompressedMembers::Member& member) {
    if (!failed_ && member.packed_length == 0) {
        failed_ = true;
        error_ = ENOMEM;
    }
    iovec part{member.packed.get(), member.packed_length};
    write_all(&part, 1);
    members_->returned();
    if (!keeping_member_ends_ || failed_) return;
    try {
        member_ends_.push_back(bytes_written_);
    } catch (const std::bad_alloc&) {
        failed_ = true;
        error_ = ENOMEM;
    }
}

std::size_t OutputSink::put_lines(std::string_view lines, std::size_t line_room) {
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
        const char* const lf =
            from < rest.size() ? find_first_byte(rest.data() + from, '\n', rest.size() - from) : nullptr;
        const std::size_t piece = lf == nullptr ? rest.size() : static_cast<std::size_t>(lf + 1 - rest.data());
        hold(rest.data(), piece);
        taken += piece;
        if (lf != nullptr) flush();
    }
    return taken;
}

void OutputSink::hold(const char* lines, std::size_t length) noexcept {
    if (held_count_ == most_held_places) keep_held();
    held_[held_count_++] = {const_cast<char*>(lines), length};
    held_length_ += length;
}

void OutputSink::keep_held() noexcept {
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
void OutputSink::write_all(iovec* parts, int count) {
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
                unfinished_line_ = last_lf == nullptr ? unfinished_line_ + length
                                                      : static_cast<std::size_t>(next + length - last_lf - 1);
                written -= length;
                if (length < parts->iov_len) {
                    parts->iov_base = const_cast<char*>(next + length);
                    parts->iov_len -= length;
                    break;
                }
            }
            // A member is whole only once all of it is out.
            if (members_) unfinished_line_ = cut_short ? written_of_all : 0;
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
void OutputSink::take_space_for(std::size_t length) noexcept {
    const std::uint64_t ahead = std::clamp(bytes_written_, least_space_ahead, most_space_ahead);
    const std::uint64_t end = bytes_written_ + length + ahead;
    if (system_calls.take_space(fd_, static_cast<off_t>(space_taken_), static_cast<off_t>(end - space_taken_)) != 0) {
        taking_space_ = false;
        return;
    }
    space_taken_ = end;
}

bool OutputSink::cut_to_whole_lines(bool shared, off_t start) const {
    if (shared && unfinished_line_ == 0) return true;
    const off_t end = seek_file(fd_, 0, SEEK_CUR);
    if (end < 0) return false;
    if (end - start < static_cast<off_t>(unfinished_line_)) {
        errno = EIO;  // the file is shorter than what was written to it
        return false;
    }
    if (shared) {
        FileStatus now;
        if (const int error = file_status(fd_, now)) {
            errno = error;
            return false;
        }
        if (now.size != end) return true;
    }
    const off_t kept = end - static_cast<off_t>(unfinished_line_);
    if (truncate_file(fd_, kept) != 0) return false;
    if (!members_ || kept != start) return true;
    const std::string_view empty = members_->empty_member();
    return write_at(fd_, empty.data(), empty.size(), kept) == static_cast<ssize_t>(empty.size());
}

}  // namespace plovex
