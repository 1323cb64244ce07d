// The input cut into records as the passes cut it.

#include "input/file_bytes.hpp"
#include "input/input_stream.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "passes/record_run.hpp"
#include "platform/system_calls.hpp"
#include "test_files.hpp"

namespace plovex {
namespace {

using testing::repeat;

struct Records {
    std::vector<std::string> records;
    FillResult last;
};

// The records as the pass cuts them: taken from what was read, and more
// read whenever the next one does not end inside it.
Records read_all(const FileDescriptor& file) {
    FileBytes bytes(file.get());
    InputStream input(bytes);
    Records result{{}, FillResult::filled};
    char scratch[record_scratch_size];
    for (;;) {
        std::string_view record;
        std::size_t consumed = 0;
        const Taken taken = take_record(input.pending(), input.at_end(), record, consumed, scratch);
        if (taken == Taken::incomplete) {
            if ((result.last = input.fill()) != FillResult::filled) return result;
            continue;
        }
        input.skip(consumed);
        if (taken == Taken::nothing) return result;
        result.records.emplace_back(record);
    }
}

std::vector<std::string> records_of(std::string_view content) {
    const FileDescriptor file = testing::memory_file(content);
    Records result = read_all(file);
    EXPECT_EQ(result.last, FillResult::filled);
    return result.records;
}

std::vector<std::string> repeated(const std::string& line, std::size_t times) {
    return std::vector<std::string>(times, line);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Filler of whole 100-byte lines that ends `before` bytes short of the first block's end.
const std::size_t filler_lines = input_block_size / 100 - 1;
const std::string filler_line = std::string(99, 'y') + "\n";
const std::string filler = repeat(filler_line, filler_lines);
const std::size_t to_block_end = input_block_size - filler.size();

struct StreamCase {
    const char* name;
    std::string content;
    std::vector<std::string> records;
};

const StreamCase stream_cases[] = {
    {"empty input gives no record", "", {}},
    {"last line without LF is a record", "a\nb", {"a\n", "b"}},
    {"CR dropped wherever it stands", "a\r\nb\rc\r\r\n\r", {"a\n", "bc\n"}},
    {"Ctrl-Z ends the input",
     "a\nb\x1a"
     "c\nd\n",
     {"a\n", "b"}},
    {"Ctrl-Z first gives nothing",
     "\x1a"
     "a\n",
     {}},
    {"NUL passes through", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
    {"2046 characters and LF: one record", std::string(2046, 'a') + "\n", {std::string(2046, 'a') + "\n"}},
    {"2047 characters and LF: the LF alone follows", std::string(2047, 'a') + "\n", {std::string(2047, 'a'), "\n"}},
    {"2048 characters and LF: two records", std::string(2048, 'a') + "\n", {std::string(2047, 'a'), "a\n"}},
    {"4094 characters and LF: three records",
     std::string(4094, 'a') + "\n",
     {std::string(2047, 'a'), std::string(2047, 'a'), "\n"}},
    {"dropped CRs do not count towards 2047",
     std::string(1000, 'a') + "\r\r\r" + std::string(1046, 'b') + "\n",
     {std::string(1000, 'a') + std::string(1046, 'b') + "\n"}},
    {"2046 characters and CR LF: one record", std::string(2046, 'a') + "\r\n", {std::string(2046, 'a') + "\n"}},
    {"2047 characters and CR LF: the LF alone follows",
     std::string(2047, 'a') + "\r\n",
     {std::string(2047, 'a'), "\n"}},
    {"CR-only line ends vanish", "a\rb\rc\r", {"abc"}},
    {"CR last in a block, a letter first in the next", filler + std::string(to_block_end - 1, 'z') + "\rq\n",
     concat(repeated(filler_line, filler_lines), {std::string(to_block_end - 1, 'z') + "q\n"})},
    {"CR last in a block, LF first in the next", filler + std::string(to_block_end - 1, 'z') + "\r\nnext\n",
     concat(repeated(filler_line, filler_lines), {std::string(to_block_end - 1, 'z') + "\n", "next\n"})},
    {"record across a block boundary", filler + std::string(to_block_end + 50, 'z') + "\n",
     concat(repeated(filler_line, filler_lines), {std::string(to_block_end + 50, 'z') + "\n"})},
    {"long line across a block boundary", filler + std::string(3000, 'z') + "\n",
     concat(repeated(filler_line, filler_lines), {std::string(2047, 'z'), std::string(953, 'z') + "\n"})},
    {"Ctrl-Z in a later block", repeat(filler_line, 300) + "end\x1a" + filler_line,
     concat(repeated(filler_line, 300), {"end"})},
};

TEST(InputStream, CutsTheTranslatedTextIntoRecords) {
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(records_of(c.content), c.records);
    }
}

// The unfinished record moves to the front of the buffer, onto itself or
// onto bytes of its own when few were read.
TEST(InputStream, ShortReadsKeepTheUnfinishedRecord) {
    const SystemCalls real = system_calls;
    system_calls.read = [](int fd, void* buffer, std::size_t size) { return read_file(fd, buffer, size < 5 ? size : 5); };
    const std::vector<std::string> records = records_of("a\nbcdefghijklm\r\nno\rpq\n");
    system_calls = real;
    EXPECT_EQ(records, (std::vector<std::string>{"a\n", "bcdefghijklm\n", "nopq\n"}));
}

// Copy-and-truncate rotation cuts a log while it is read, and its writer
// may write again after the cut, at its old offset (leaving a hole) or from
// the start: the reading ends at the cut all the same. A log that grows is
// read to the end it meets.
TEST(FileBytes, FailsWhenTheFileIsCutWhileItIsRead) {
    const struct {
        const char* name;
        off_t cut_to;
        off_t written_at;  // after the cut: 1000 bytes of "y", or none (-1)
        bool fails;
        off_t size_at_end;
    } cases[] = {
        {"cut to nothing", 0, -1, true, 0},
        {"cut short", 100, -1, true, 100},
        {"grown", 5000, -1, false, 5000},
        {"cut, then written again at its old offset", 0, 4000, true, 5000},
        {"cut, then written again from the start", 0, 0, true, 1000},
        {"cut, then written past what was read", 0, 500, true, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileDescriptor file = testing::memory_file(repeat("x", 4000));
        FileBytes bytes(file.get());
        bytes.watch_size(true, 4000);
        char block[1000];
        ASSERT_EQ(bytes.read(block, sizeof block), 1000);
        ASSERT_EQ(truncate_file(file.get(), c.cut_to), 0);
        if (c.written_at >= 0) {
            const std::string written(1000, 'y');
            ASSERT_EQ(write_at(file.get(), written.data(), written.size(), c.written_at), 1000);
        }
        ssize_t count = 0;
        std::size_t total = 1000;
        while ((count = bytes.read(block, sizeof block)) > 0) total += static_cast<std::size_t>(count);
        EXPECT_EQ(count, c.fails ? -1 : 0);
        EXPECT_EQ(total, c.fails ? 1000 : 5000);
        EXPECT_EQ(bytes.damage(), c.fails ? "the file shrank while it was read: 4000 bytes when opened, " +
                                                std::to_string(c.size_at_end) + " at its end, after 1000 were read"
                                          : "");
    }
}

// A file read from a place sought, or at a place beside the reading (a
// zip's end and directory), is watched all the same.
TEST(FileBytes, WatchesReadsFromAPlaceSoughtAndBesideTheReading) {
    const FileDescriptor file = testing::memory_file(repeat("x", 4000));
    FileBytes bytes(file.get());
    bytes.watch_size(true, 4000);
    char block[1000];
    ASSERT_EQ(bytes.seek(2000, SEEK_SET), 2000);
    ASSERT_EQ(bytes.read(block, sizeof block), 1000);
    ASSERT_EQ(bytes.read_at(block, 100, 3900), 100);
    ASSERT_EQ(truncate_file(file.get(), 2500), 0);
    EXPECT_EQ(bytes.read_at(block, 100, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(bytes.read(block, sizeof block), -1);
    EXPECT_EQ(bytes.damage(), "the file shrank while it was read: 4000 bytes when opened, 2500 at its end, after 3000 were read");
}

// A file that says it is empty when opened but gives bytes (/proc, /sys) is
// read as a stream, to its end.
TEST(FileBytes, ReadsAFileThatSaysItIsEmptyAsAStream) {
    const FileDescriptor status(open_to_read("/proc/self/status"));
    if (!status.is_open()) GTEST_SKIP() << "no /proc here";
    FileBytes bytes(status.get());
    bytes.watch_size(true, 0);
    char block[100];
    ssize_t count = 0;
    std::size_t total = 0;
    while ((count = bytes.read(block, sizeof block)) > 0) total += static_cast<std::size_t>(count);
    EXPECT_EQ(count, 0);
    EXPECT_GT(total, 100U);
    EXPECT_EQ(bytes.damage(), "");
}

TEST(InputStream, ReportsAFailedRead) {
    const FileDescriptor directory(open_to_read("."));
    if (!directory.is_open()) GTEST_SKIP() << "a folder cannot be opened to read here";
    const Records result = read_all(directory);
    EXPECT_TRUE(result.records.empty());
    EXPECT_EQ(result.last, FillResult::failed);
}

}  // namespace
}  // namespace plovex
