/*
 * Text goes through a stream into a memory file, and the file's bytes are compared at chosen
 * moments, so a test sees what has reached the descriptor apart from what the stream still holds.
 * The failure test writes to /dev/full instead. Each descriptor's owner is declared before its
 * stream and so is destroyed after it.
 */
#include "console/console_stream.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "test_files.hpp"

namespace plovex {
namespace {

using testing::repeat;

TEST(ConsoleStream, WritesEveryLfAsCrLf) {
    const FileDescriptor file = testing::memory_file();
    ConsoleStream output(file.get());
    // 3000 lines of 16 bytes: 48000 bytes that grow to 51000 with their CRs.
    const std::string long_text = repeat("0123456789abcde\n", 3000);
    output.write_text("\nab\n\nc");
    output.write_text(long_text);
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(testing::file_content(file), "\r\nab\r\n\r\nc" + repeat("0123456789abcde\r\n", 3000));
}

TEST(ConsoleStream, LineBufferingWritesAtEachLineEnd) {
    const FileDescriptor file = testing::memory_file();
    ConsoleStream output(file.get(), Buffering::line);
    output.write_text("**");
    EXPECT_EQ(testing::file_content(file), "");
    output.write_text("* 5000\n");
    EXPECT_EQ(testing::file_content(file), "*** 5000\r\n");
}

// A redirected console: its first text at once, then what is held once it
// is 4 KiB, or with the first text a second after the last write.
TEST(ConsoleStream, TimedBufferingWritesWhatIsHeldBySizeOrAfterASecond) {
    const FileDescriptor file = testing::memory_file();
    ConsoleStream output(file.get(), Buffering::timed);
    output.write_text("*");
    EXPECT_EQ(testing::file_content(file), "*");
    output.write_text("*");
    EXPECT_EQ(testing::file_content(file), "*");
    // One mark is out and one held; these 4096 take the held text past the limit, so all 4098 are
    // out.
    output.write_text(repeat("*", console_bytes_held));
    EXPECT_EQ(testing::file_content(file), repeat("*", console_bytes_held + 2));
    // Held again: the write just before restarted the second.
    output.write_text("+");
    EXPECT_EQ(testing::file_content(file), repeat("*", console_bytes_held + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    output.write_text("+");
    EXPECT_EQ(testing::file_content(file), repeat("*", console_bytes_held + 2) + "++");
}

TEST(ConsoleStream, AFailedWriteStaysFailed) {
    OutputPlace place;
    const FileDescriptor full(open_to_write("/dev/full", place));
    if (!full.is_open()) GTEST_SKIP() << "no /dev/full here";
    ConsoleStream output(full.get());
    // Only held so far, so the device's refusal shows first at the flush.
    output.write_text("line\n");
    EXPECT_FALSE(output.failed());
    EXPECT_FALSE(output.flush());
    EXPECT_TRUE(output.failed());
    output.write_text("more\n");
    EXPECT_FALSE(output.flush());
}

TEST(ConsoleStream, EndsLinesWithLfAloneWhenAsked) {
    const FileDescriptor file = testing::memory_file();
    ConsoleStream output(file.get());
    output.write_text("a\n");
    // Applies to later text only: the line before keeps its CR LF, though not yet flushed.
    output.end_lines_with_lf();
    output.write_text("b\n\n");
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(testing::file_content(file), "a\r\nb\n\n");
}

}  // namespace
}  // namespace plovex
