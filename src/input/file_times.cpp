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
    // A Ctrl-Z ends an input's text; an archive's files end at theirs
    // before they are given.
    if (!ended_ && looking_forward()) {
        look(to, text_before_end_mark(to, static_cast<std::size_t>(count), ended_));
    } else if (!ended_ && watching_ends()) {
        look(to, static_cast<std::size_t>(count));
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

// The lines that end in this read: while the file's first time is not
// found, the one carried from the reads before and as many from the start
// as it takes; while the order is watched, as many from the end as its
// last time takes.
void FileTimes::look(const char* text, std::size_t length) {
    const char* const end = text + length;
    const auto carry = [&](const char* from, const char* to) {
        const std::size_t taken = std::min<std::size_t>(to - from, sizeof carry_ - carried_);
        std::memcpy(carry_ + carried_, from, taken);
        carried_ += taken;
    };
    // The line carried, ended at `line_end` in this read.
    const auto look_at_carried = [&](const char* line_end) {
        carry(text, line_end);
        const bool timed = look_at_line(carry_, carry_ + carried_);
        carried_ = 0;
        return timed;
    };
    const char* const first_end = find_first_byte(text, '\n', length);
    if (first_end == nullptr) return carry(text, end);
    const char* line = text;  // the first line not looked at
    if (looking_forward()) {
        line = first_end + 1;
        if (carried_ > 0) {
            look_at_carried(line);
        } else {
            look_at_line(text, line);
        }
        while (looking_forward() && line < end) {
            const char* const line_end = find_first_byte(line, '\n', static_cast<std::size_t>(end - line));
            if (line_end == nullptr) break;
            look_at_line(line, line_end + 1);
            line = line_end + 1;
        }
    }
    const char* const last_end = find_last_byte(line, '\n', static_cast<std::size_t>(end - line));
    const char* const rest = last_end != nullptr ? last_end + 1 : line;
    if (watching_ends()) {
        for (const char* after = rest; after > line;) {
            const char* const before = find_last_byte(line, '\n', static_cast<std::size_t>(after - 1 - line));
            const char* const start = before != nullptr ? before + 1 : line;
            if (start == text && carried_ > 0 ? look_at_carried(after) : look_at_line(start, after)) break;
            after = start;
        }
    }
    carried_ = 0;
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
