#include "output/output_sink.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace plovex {
namespace {

using testing::repeat;

// After the first failed write nothing more is written.
TEST(OutputSink, AFailedWriteStaysFailed) {
    OutputPlace place;
    const FileDescriptor full(open_to_write("/dev/full", place));
    if (!full.is_open()) GTEST_SKIP() << "no /dev/full here";
    OutputSink output(full.get());
    EXPECT_EQ(output.put_lines("line\n", 100), 5u);
    EXPECT_FALSE(output.failed());
    EXPECT_FALSE(output.flush());
    EXPECT_TRUE(output.failed());
    EXPECT_EQ(output.error(), ENOSPC);
    EXPECT_EQ(output.put_lines("more\n", 100), 0u);
    EXPECT_FALSE(output.flush());
}

// The writes of the output: the bytes each one took.
std::vector<std::string> writes;
std::size_t most_per_write = 0;  // 0: all

ssize_t record_write(int fd, const void* buffer, std::size_t size) {
    const std::size_t count = most_per_write != 0 && size > most_per_write ? most_per_write : size;
    const ssize_t written = write_file(fd, buffer, count);
    if (written > 0) writes.emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
    return written;
}

struct Written {
    std::vector<std::string> writes;
    std::string file;
};

// Lines of 1 to 170 bytes, more than three output buffers of them.
std::vector<std::string> test_lines() {
    std::vector<std::string> lines;
    for (std::size_t i = 0, total = 0; total < 3 * output_buffer_size + 12345; ++i) {
        lines.push_back(std::string(i * 7919 % 170, static_cast<char>('a' + i % 26)) + "\n");
        total += lines.back().size();
    }
    return lines;
}

template <typename Put> Written written_by(Put put) {
    const FileDescriptor file = testing::memory_file();
    const SystemCalls real = system_calls;
    system_calls = {read_file, record_write, testing::write_gathered, close_file, take_space};
    writes.clear();
    {
        OutputSink output(file.get());
        put(output);
        EXPECT_TRUE(output.flush());
    }
    system_calls = real;
    return {writes, testing::file_content(file)};
}

// put_lines takes lines from places of their own, in runs of any size, and
// makes the writes that committing them one by one makes, whether the lines
// are held or copied, and whatever a write takes at a time.
TEST(OutputSink, PutLinesWritesAsCommittingEachLineDoes) {
    const std::vector<std::string> lines = test_lines();
    constexpr std::size_t line_room = 200;
    const Written committed = written_by([&](OutputSink& output) {
        for (const std::string& line : lines) {
            char* const room = output.reserve(line_room);
            output.commit(std::copy(line.begin(), line.end(), room));
        }
    });
    for (const std::size_t run_size : {1, 3, 700, 5000, 100000}) {
        for (const std::size_t most : {0, 4093}) {
            SCOPED_TRACE("runs of " + std::to_string(run_size) + " lines, writes of at most " + std::to_string(most));
            most_per_write = most;
            // Each run in a place of its own, kept until the end.
            std::vector<std::string> runs;
            for (std::size_t i = 0; i < lines.size(); i += run_size) {
                runs.emplace_back();
                for (std::size_t j = i; j < lines.size() && j < i + run_size; ++j) runs.back() += lines[j];
            }
            const Written put = written_by([&](OutputSink& output) {
                for (const std::string& run : runs) EXPECT_EQ(output.put_lines(run, line_room), run.size());
            });
            EXPECT_EQ(put.file, committed.file);
            if (most == 0) {
                EXPECT_EQ(put.writes, committed.writes);
            }
        }
    }
    most_per_write = 0;
}

}  // namespace
}  // namespace plovex
