#include "input/file_times.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace plovex {

ssize_t FileTimes::read(char* to, std::size_t size) {
    const ssize_t count = text_->read(to, size);
    text_ = &text_->reader();
    if (count == 0) end_file();
    if (count <= 0) return count;
    if (!in_file_ || text_->files_begun() != file_) {
        end_file();
        begin_file();
    }
    if (!ended_ && (looking_forward() || watching_ends())) {
        const std::size_t length = text_before_end_mark(to, static_cast<std::size_t>(count), ended_);
        look(to, length);
    }
    return count;
}

void FileTimes::begin_file() {
    in_file_ = true;
    file_ = text_->files_begun();
    ended_ = false;
    is_log_ = false;
    first_time_ = no_time;
    last_time_ = no_time;
    carried_ = 0;
    try {
        name_.assign(text_->file_name());
    } catch (const std::bad_alloc&) {
        name_.clear();
    }
}

void FileTimes::end_file() noexcept {
    if (!in_file_) return;
    in_file_ = false;
    try {
        if (!is_log_) not_logs_.append(name_).push_back('\0');
        if (last_time_ != no_time) {
            latest_end_ = last_time_;
            latest_name_ = name_;
        }
    } catch (const std::bad_alloc&) {
        latest_name_.clear();
    }
}

// The lines that end in this read: the one carried from the reads before
// first, then as many from the start as the file's first time needs, and
// while the order is watched, as many from the end as its last time does.
void FileTimes::look(const char* text, std::size_t length) {
    const char* const end = text + length;
    const char* const first_end = find_first_byte(text, '\n', length);
    const auto carry = [&](const char* from, const char* to) {
        const std::size_t taken = std::min<std::size_t>(to - from, sizeof carry_ - carried_);
        std::memcpy(carry_ + carried_, from, taken);
        carried_ += taken;
    };
    if (first_end == nullptr) return carry(text, end);
    const char* line = first_end + 1;
    if (carried_ > 0) {
        carry(text, line);
        look_at_line(carry_, carry_ + carried_);
        carried_ = 0;
    } else {
        look_at_line(text, line);
    }
    while (looking_forward() && line < end) {
        const char* const line_end = find_first_byte(line, '\n', static_cast<std::size_t>(end - line));
        if (line_end == nullptr) break;
        look_at_line(line, line_end + 1);
        line = line_end + 1;
    }
    const char* const last_end = find_last_byte(line, '\n', static_cast<std::size_t>(end - line));
    const char* const rest = last_end != nullptr ? last_end + 1 : line;
    if (watching_ends()) {
        for (const char* after = rest; after > line;) {
            const char* const before = find_last_byte(line, '\n', static_cast<std::size_t>(after - 1 - line));
            const char* const start = before != nullptr ? before + 1 : line;
            if (look_at_line(start, after)) break;
            after = start;
        }
    }
    carry(rest, end);
}

bool FileTimes::look_at_line(const char* line, const char* end) {
    SourceRecord record;
    split_record_at(line, end, copy_, record);
    if (!is_log_) is_log_ = is_access_log_record(record);
    const std::uint64_t time = record_time(record);
    if (time == no_time) return false;
    if (first_time_ == no_time) {
        first_time_ = time;
        if (watching_ends() && latest_end_ != no_time && time < latest_end_) {
            went_back_ = true;
            try {
                earlier_.assign(name_);
                ended_later_.assign(latest_name_);
            } catch (const std::bad_alloc&) {
                earlier_.clear();
            }
        }
    }
    last_time_ = time;
    return true;
}

}  // namespace plovex
