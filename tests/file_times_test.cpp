/*
 * Checks how single log lines get a time, and how FileTimes follows the times of an archive's
 * files while their bytes are read through it. The line tests split one line and ask for its time
 * and whether it is an access log's. The FileTimes tests put an in-memory source beneath it, drain
 * it with read_all, and only then ask what it found. Several repeat this with different piece
 * sizes, because the answer must not depend on where a read happens to cut a line.
 */
#include "input/file_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/byte_scan.hpp"
#include "text/record_time.hpp"

namespace plovex {
namespace {

// The record that starts the line, as the watcher splits it.
struct Split {
    explicit Split(const std::string& line) { split_record_at(line.data(), line.data() + line.size(), copy, record); }
    char copy[max_record_length + text_padding];
    SourceRecord record;
};

// The temporary Split lives until the full expression ends, so its buffer and record are still
// there while record_time runs.
std::uint64_t time_of(const std::string& line) { return record_time(Split(line).record); }
bool is_access_log(const std::string& line) { return is_access_log_record(Split(line).record); }

struct TimeCase {
    const char* line;
    bool timed;
    bool access_log;
};

// The two expectations are independent, and all four combinations occur. An unknown month or a day
// out of range (Foo, 13, Jan 0, Jan 32) costs a line its time but not its standing as an access
// log's, while a malformed clock or year (24:00:00, 19x6) costs it both.
const TimeCase time_cases[] = {
    {"A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n", true, true},
    {"A jan 15 10:20:30 1996 B h GET / HTTP/1.0", true, true},
    {"A 3 5 9:05:07 96 B h GET / HTTP/1.0\r\n", true, true},
    {"A 03 31 23:59:60 1996 B h GET / HTTP/1.0\n", true, true},
    {"A Foo 15 10:20:30 1996 B h GET / HTTP/1.0\n", false, true},
    {"A 13 15 10:20:30 1996 B h GET / HTTP/1.0\n", false, true},
    {"A Jan 0 10:20:30 1996 B h GET / HTTP/1.0\n", false, true},
    {"A Jan 32 10:20:30 1996 B h GET / HTTP/1.0\n", false, true},
    {"A Jan 15 10:20 1996 B h GET / HTTP/1.0\n", false, false},
    {"A Jan 15 24:00:00 1996 B h GET / HTTP/1.0\n", false, false},
    {"A Jan 15 10:2x:30 1996 B h GET / HTTP/1.0\n", false, false},
    {"A Jan 15 10:20:30 19x6 B h GET / HTTP/1.0\n", false, false},
    {"A Jan 15 10:20:30 1996 B h GET /\n", true, false},  // nine fields: no protocol
    {"[Sat Jan 01 10:20:30 2019] [error] no\n", false, false},
    {"\n", false, false},
};

TEST(RecordTime, TellsATimeAndAnAccessLogsLine) {
    for (const TimeCase& c : time_cases) {
        EXPECT_EQ(time_of(c.line) != no_time, c.timed) << c.line;
        EXPECT_EQ(is_access_log(c.line), c.access_log) << c.line;
    }
}

TEST(RecordTime, OrdersByYearMonthDayAndTime) {
    // Each neighbouring pair must rise strictly. Feb 28 12:00:00 before 3 1 11:00:00 shows the
    // month outweighing a smaller day and clock, and year 10000 must follow 1996, which comparing
    // years as text would get wrong.
    const char* const in_order[] = {
        "A Dec 31 23:59:59 1995 B h G / P", "A Jan 1 0:00:00 1996 B h G / P",  "A 01 1 00:00:01 1996 B h G / P",
        "A Jan 2 00:00:00 1996 B h G / P",  "A Feb 28 12:00:00 1996 B h G / P", "A 3 1 11:00:00 1996 B h G / P",
        "A Dec 1 00:00:00 1996 B h G / P",  "A Jan 1 00:00:00 10000 B h G / P",
    };
    for (std::size_t i = 1; i < std::size(in_order); ++i) {
        EXPECT_LT(time_of(in_order[i - 1]), time_of(in_order[i])) << in_order[i];
    }
    EXPECT_EQ(time_of("A Jan 1 0:00:00 1996 B h G / P"), time_of("x JAN 01 00:00:00 1996 y z G / P"));
}

// An archive's files, one after the other, each read in pieces of at most
// `piece` bytes; read() gives 0 at each file's end when asked to stop there.
class Files final : public ByteSource {
public:
    struct File {
        std::string name;
        std::string text;
    };
    Files(std::vector<File> files, std::size_t piece) : files_(std::move(files)), piece_(piece) {}

    ssize_t read(char* to, std::size_t size) override {
        // A loop, not a single step, so that empty files are passed over when no stop is asked
        // for. With stop_ set, an end gives 0 again on each call until next_file() releases it,
        // and one release passes one end only.
        while (file_ < files_.size() && at_ == files_[file_].text.size()) {
            if (stop_ && !released_) return 0;
            released_ = false;
            ++file_;
            at_ = 0;
        }
        if (file_ == files_.size()) return 0;
        // Set only when bytes are handed out, so an empty file is never counted by itself: after
        // files 1 and 2, an empty third and a fourth with text, the count goes from 2 to 4.
        begun_ = file_ + 1;
        const std::size_t count = std::min({size, piece_, files_[file_].text.size() - at_});
        std::copy_n(files_[file_].text.data() + at_, count, to);
        at_ += count;
        return static_cast<ssize_t>(count);
    }
    std::uint64_t files_begun() const noexcept override { return begun_; }
    std::string_view file_name() const noexcept override { return files_[file_].name; }
    void stop_at_file_ends() noexcept override { stop_ = true; }
    bool next_file() override {
        // Only permits the move; the next read() makes it, so file_ still means the finished file
        // in the line below.
        released_ = true;
        return file_ + 1 < files_.size();
    }

private:
    std::vector<File> files_;
    std::size_t piece_;
    std::size_t file_ = 0;
    std::size_t at_ = 0;
    std::uint64_t begun_ = 0;
    bool stop_ = false;
    bool released_ = false;
};

void read_all(ByteSource& source) {
    char buffer[4096];
    while (source.read(buffer, sizeof buffer) > 0) {
    }
}

std::string lines(const std::vector<std::string>& dates) {
    std::string text;
    for (const std::string& date : dates) text += "A " + date + " 1 h GET / HTTP/1.0\n";
    return text;
}

const std::string error_log = "[error] not a log\nnor this\n";
// Lines of no time before and after the timed ones, and one longer than a
// record, so that the first and the last time are looked for.
const std::string long_line = "A Jan 1 00:00:00 2020 " + std::string(3000, 'x') + " GET / HTTP/1.0\n";

const std::vector<Files::File> out_of_order = {
    {"2019/05.log", "junk\n" + lines({"May 1 10:00:00 2019", "May 31 23:00:00 2019"}) + "\n"},
    {"error.log", error_log},
    {"2019/07.log", lines({"Jul 1 10:00:00 2019", "Jul 31 23:00:00 2019"})},
    {"2019/03.log", "\n\n" + lines({"Mar 1 10:00:00 2019", "Mar 31 23:00:00 2019"}) + long_line},
    {"2019/01.log", lines({"Jan 1 10:00:00 2019"})},
};

TEST(FileTimes, SaysTheFirstFileThatGoesBackAndTheFilesThatAreNoLogs) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        Files files(out_of_order, piece);
        FileTimes times(files, true);
        read_all(times);
        EXPECT_TRUE(times.went_back()) << piece;
        EXPECT_EQ(times.earlier(), "2019/03.log") << piece;
        EXPECT_EQ(times.ended_later(), "2019/07.log") << piece;
        // Names are each ended by a NUL, so the length is given: nine characters and the
        // terminator.
        EXPECT_EQ(times.not_logs(), std::string_view("error.log\0", 10)) << piece;
    }
}

TEST(FileTimes, TakesAFilesEndFromItsLastLineWithATime) {
    // File b starts after a's first time but before its last, Mar 31, so comparing first times
    // alone would miss it. The blank line closing a has no time and must not hide that last one.
    const std::vector<Files::File> overlapping = {
        {"a", lines({"Mar 1 10:00:00 2019", "Mar 31 10:00:00 2019"}) + "\n"},
        {"b", lines({"Mar 15 10:00:00 2019"})},
    };
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        Files files(overlapping, piece);
        FileTimes times(files, true);
        read_all(times);
        EXPECT_TRUE(times.went_back()) << piece;
        EXPECT_EQ(times.earlier(), "b") << piece;
    }
}

TEST(FileTimes, SaysNothingOfFilesInTimeOrder) {
    const std::vector<Files::File> in_order = {out_of_order[0], out_of_order[2], {"a", ""}, {"b", lines({"Aug 1 0:00:00 2019"})}};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
        Files files(in_order, piece);
        FileTimes times(files, true);
        read_all(times);
        EXPECT_FALSE(times.went_back()) << piece;
        EXPECT_TRUE(times.not_logs().empty()) << piece;
    }
    // Not watched: an input taken apart, or one that is not an archive.
    Files files(out_of_order, 4096);
    FileTimes times(files, false);
    read_all(times);
    EXPECT_FALSE(times.went_back());
}

TEST(FileTimes, GivesEachFilesFirstTimeWhenTakenApart) {
    Files files(out_of_order, 7);
    FileTimes times(files, false);
    times.stop_at_file_ends();
    std::vector<std::uint64_t> first;
    // The first file needs no next_file(), so the body runs before the question; five files give
    // five passes.
    do {
        read_all(times);
        first.push_back(times.first_time());
    } while (times.next_file());
    ASSERT_EQ(first.size(), out_of_order.size());
    EXPECT_EQ(first[0], time_of("A May 1 10:00:00 2019"));
    EXPECT_EQ(first[1], no_time);
    EXPECT_EQ(first[3], time_of("A Mar 1 10:00:00 2019"));
    EXPECT_EQ(first[4], time_of("A Jan 1 10:00:00 2019"));
}

TEST(FileTimes, LooksAtNoTextAfterACtrlZ) {
    Files input({{"", "junk\n\x1a" + lines({"Jan 1 10:00:00 2019"})}}, 4096);
    FileTimes times(input, false);
    read_all(times);
    // The file's name is empty, leaving just its terminating NUL. The timed line behind the Ctrl-Z
    // must not make the file a log.
    EXPECT_EQ(times.not_logs(), std::string_view("\0", 1));
}

}  // namespace
}  // namespace plovex
