#pragma once
// What the run learns of the files it reads, from their text as it passes
// on to the passes: whether a file is an access log at all (a line with the
// ten fields, a time of day and a year), when its first record was logged,
// and whether a file of an archive starts before the one before it ended,
// which the analyzers that read a log in time order take badly. Only as
// many lines are looked at as tell it: from a file's start until one is an
// access log's with a time, and, while the order is watched, the last line
// of each read back to one with a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/byte_source.hpp"
#include "text/byte_scan.hpp"
#include "text/record_time.hpp"

namespace plovex {

class FileTimes final : public ByteSource {
public:
    // Over the text `text` gives; `watch_order`: whether the files' order in
    // time is watched (for an archive read in its own order).
    FileTimes(ByteSource& text, bool watch_order) noexcept : text_(&text), watch_order_(watch_order) {}

    ssize_t read(char* to, std::size_t size) override;
    int verify_rest() override { return text_->verify_rest(); }
    std::string_view damage() const noexcept override { return text_->damage(); }
    std::uint64_t files_begun() const noexcept override { return text_->files_begun(); }
    std::string_view file_name() const noexcept override { return text_->file_name(); }
    void stop_at_file_ends() noexcept override { text_->stop_at_file_ends(); }
    bool next_file() override {
        end_file();
        return text_->next_file();
    }

    // The time of the first record of the file read last that has one, or
    // no_time.
    std::uint64_t first_time() const noexcept { return first_time_; }

    // The first file found to start before the end of an earlier one, and
    // that one (the last before it that had a time).
    bool went_back() const noexcept { return went_back_; }
    std::string_view earlier() const noexcept { return earlier_; }
    std::string_view ended_later() const noexcept { return ended_later_; }

    // The names of the files read whole in which no line is an access
    // log's, each ended by a NUL ("" for an input that is not an archive).
    // No memory for a name leaves it out.
    std::string_view not_logs() const noexcept { return not_logs_; }

private:
    void begin_file();
    void end_file() noexcept;
    void look(const char* text, std::size_t length);
    // True when the line has a time.
    bool look_at_line(const char* line, const char* end);
    bool watching_ends() const noexcept { return watch_order_ && !went_back_; }
    bool looking_forward() const noexcept { return !is_log_ || first_time_ == no_time; }

    ByteSource* text_;
    bool watch_order_;
    bool in_file_ = false;
    std::uint64_t file_ = 0;  // files_begun() of the file being read
    bool ended_ = false;      // a Ctrl-Z ended the text
    bool is_log_ = false;
    std::uint64_t first_time_ = no_time;
    std::uint64_t last_time_ = no_time;
    std::string name_;
    std::uint64_t latest_end_ = no_time;  // the last time of the files before, and whose
    std::string latest_name_;
    bool went_back_ = false;
    std::string earlier_;
    std::string ended_later_;
    std::string not_logs_;
    // The start of a line that the last read left unfinished.
    std::size_t carried_ = 0;
    char carry_[2 * max_record_length]{};
    char copy_[max_record_length + text_padding]{};
};

}  // namespace plovex
