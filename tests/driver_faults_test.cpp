// The driver under failing system calls, put in through the streams' table.

#include "driver.hpp"
#include "passes/parallel_pass.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <pthread.h>
#include <string>
#include <utility>

#include "test_files.hpp"
#include "platform/interrupt.hpp"
#include "console/console_stream.hpp"
#include "output/output_sink.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

using testing::repeat;
using testing::write_gathered;

const std::string source_line = "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\r\n";
const std::string clf_line = "client7 - - [15/Jan/1996:10:20:30 +0600] \"GET /index.html HTTP/1.0\" 200 0\r\n";
constexpr std::size_t line_count = 40000;  // several output buffers

// What the faults see: the console's descriptor is left alone, the first
// other descriptor written to is the output.
Parallelism parallelism{0, 0};
int console_fd = -1;
int output_fd = -1;
int output_writes = 0;
int reads = 0;
std::size_t bytes_read = 0;
int allocations = 0;
int threads_started = 0;

bool is_output(int fd) {
    if (fd != console_fd && output_fd < 0) output_fd = fd;
    return fd == output_fd;
}

ssize_t fail_with(int error) {
    errno = error;
    return -1;
}

struct RunResult {
    RunEnd status;
    std::string console;
    std::string error;  // standard error
    std::string output;
    std::string input_name;
    std::string output_name;
    std::uintmax_t output_space;  // bytes on disk
};

// A run of the converter over `line_count` source lines into an output file
// that holds `old_output` before it.
RunResult run_with(SystemCalls calls, const std::string& old_output = {}) {
    const std::string folder = testing::new_folder();
    const std::string input = folder + "/in.log";
    const std::string output = folder + "/out.clf";
    std::ofstream(input, std::ios::binary) << repeat(source_line, line_count);
    if (!old_output.empty()) std::ofstream(output, std::ios::binary) << old_output;

    const FileDescriptor console_file = testing::memory_file();
    console_fd = console_file.get();
    output_fd = -1;
    output_writes = 0;
    reads = 0;
    bytes_read = 0;
    allocations = 0;
    threads_started = 0;
    ConsoleStream console(console_file.get());
    const FileDescriptor error_file = testing::memory_file();
    ConsoleStream error(error_file.get());
    const SystemCalls real = system_calls;
    system_calls = calls;
    const RunEnd status = run_conversion(input.c_str(), look_at_output(output.c_str()), {console, error}, parallelism);
    system_calls = real;
    EXPECT_TRUE(console.flush());
    EXPECT_TRUE(error.flush());

    std::int64_t allocated = 0;
    {
        const FileDescriptor written_file(open_to_read(output.c_str()));
        allocated = testing::allocated_bytes(written_file.get());
        EXPECT_GE(allocated, 0);
    }
    std::ifstream written(output, std::ios::binary);
    RunResult result{status,
                     testing::file_content(console_file),
                     testing::file_content(error_file),
                     std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()),
                     input,
                     output,
                     static_cast<std::uintmax_t>(allocated)};
    written.close();
    EXPECT_EQ(std::remove(input.c_str()), 0);
    EXPECT_EQ(std::remove(output.c_str()), 0);
    EXPECT_TRUE(std::filesystem::remove(folder));
    return result;
}

// The output holds whole lines only, each the converted line.
void expect_whole_lines(const std::string& output) {
    ASSERT_EQ(output.size() % clf_line.size(), 0u) << "the output ends inside a line";
    EXPECT_EQ(output, repeat(clf_line, output.size() / clf_line.size()));
}

// No space taken ahead of the writes is left past the output's end (at
// least 1 MiB is taken ahead), whatever the file system's blocks.
void expect_no_space_left_over(const RunResult& result) {
    EXPECT_LT(result.output_space, result.output.size() + 65536) << "space taken ahead was not given back";
}

template <int Error> int fail_to_take_space(int, off_t, off_t) { return static_cast<int>(fail_with(Error)); }

}  // namespace

// Test names show the worker count.
void PrintTo(const Parallelism& parallelism, std::ostream* out) { *out << parallelism.workers << " workers"; }

namespace {

// Every test runs the sequential pass, and the parallel one with one and
// with four workers and small chunks: the same bytes are expected of all.
class DriverFaults : public ::testing::TestWithParam<Parallelism> {
protected:
    void SetUp() override { parallelism = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Workers, DriverFaults,
                         ::testing::Values(Parallelism{0, 4096}, Parallelism{1, 4096}, Parallelism{4, 4096}),
                         [](const ::testing::TestParamInfo<Parallelism>& info) {
                             return std::to_string(info.param.workers);
                         });

const std::string summary = "\r\n40000 logfile lines processed.\r\n";
const std::string full_output = repeat(clf_line, line_count);

struct RecoveredCase {
    const char* name;
    SystemCalls calls;
};

const RecoveredCase recovered_cases[] = {
    {"EINTR on every other read",
     {[](int fd, void* buffer, std::size_t size) {
          return ++reads % 2 != 0 ? fail_with(EINTR) : read_file(fd, buffer, size);
      },
      write_file, write_gathered, close_file, take_space}},
    {"EINTR on every other write",
     {read_file,
      [](int fd, const void* buffer, std::size_t size) {
          return is_output(fd) && ++output_writes % 2 != 0 ? fail_with(EINTR) : write_file(fd, buffer, size);
      },
      write_gathered, close_file, take_space}},
    {"short writes",
     {read_file,
      [](int fd, const void* buffer, std::size_t size) { return write_file(fd, buffer, size < 1000 ? size : 1000); },
      write_gathered, close_file, take_space}},
    {"short reads",
     {[](int fd, void* buffer, std::size_t size) { return read_file(fd, buffer, size < 777 ? size : 777); }, write_file,
      write_gathered, close_file, take_space}},
    {"reads of 101 bytes: a block ends at every place in a line, between CR and LF too",
     {[](int fd, void* buffer, std::size_t size) { return read_file(fd, buffer, size < 101 ? size : 101); }, write_file,
      write_gathered, close_file, take_space}},
    {"a file system that takes no space ahead",
     {read_file, write_file, write_gathered, close_file, fail_to_take_space<EOPNOTSUPP>}},
    {"no space left to take ahead", {read_file, write_file, write_gathered, close_file, fail_to_take_space<ENOSPC>}},
};

// Every record converted, the summary last, nothing on standard error.
void expect_success(const RunResult& result) {
    EXPECT_EQ(result.status, RunEnd::converted);
    EXPECT_TRUE(result.console.ends_with(" 40000 lines processed\r\n" + summary));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, full_output);
}

TEST_P(DriverFaults, RetriedCallsLoseNothing) {
    for (const RecoveredCase& c : recovered_cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = run_with(c.calls);
        expect_success(result);
        expect_no_space_left_over(result);
    }
}

// The failure message ends the console; a row of marks before it is ended
// first; no summary follows. Standard error says why: the reason of the
// call that failed, for the file it failed on.
void expect_failure(const RunResult& result, const std::string& message, const std::string& name, int error) {
    EXPECT_EQ(result.status, RunEnd::failed);
    EXPECT_EQ(result.error, "plovex: " + name + ": " + std::strerror(error) + "\n");
    EXPECT_EQ(result.console.find("logfile lines processed"), std::string::npos);
    ASSERT_TRUE(result.console.ends_with(message)) << result.console;
    const std::string before = result.console.substr(0, result.console.size() - message.size());
    EXPECT_TRUE(before.empty() || before.ends_with("\r\n")) << before;
}

template <int Error> ssize_t fail_second_output_write(int fd, const void* buffer, std::size_t size) {
    return is_output(fd) && ++output_writes == 2 ? fail_with(Error) : write_file(fd, buffer, size);
}

TEST_P(DriverFaults, AFailedWriteEndsTheRunWithTheLinesBeforeIt) {
    for (const auto& [error, calls] :
         {std::pair{ENOSPC,
                    SystemCalls{read_file, fail_second_output_write<ENOSPC>, write_gathered, close_file, take_space}},
          std::pair{EIO, SystemCalls{read_file, fail_second_output_write<EIO>, write_gathered, close_file, take_space}}}) {
        const RunResult result = run_with(calls);
        expect_failure(result, "Unable to write " + result.output_name + ".\r\n", result.output_name, error);
        EXPECT_FALSE(result.output.empty());
        EXPECT_LT(result.output.size(), full_output.size());
        expect_whole_lines(result.output);
        expect_no_space_left_over(result);
    }
}

// The second write of the output puts out only its first `short_write`
// bytes and the next one fails, as on a disk that fills up: the file is cut
// back to the whole lines that reached it, wherever the short write ended.
std::size_t short_write = 0;
std::size_t first_write = 0;

ssize_t fill_the_disk(int fd, const void* buffer, std::size_t size) {
    if (!is_output(fd)) return write_file(fd, buffer, size);
    switch (++output_writes) {
    case 1: {
        const ssize_t count = write_file(fd, buffer, size);
        first_write = count > 0 ? static_cast<std::size_t>(count) : 0;
        return count;
    }
    case 2: return write_file(fd, buffer, short_write < size ? short_write : size);
    default: return fail_with(ENOSPC);
    }
}

TEST_P(DriverFaults, AWriteThatFillsTheDiskLeavesWholeLinesOnly) {
    const std::size_t line = clf_line.size();
    for (const std::size_t written : {std::size_t{1}, line - 3, line - 1, line, line + 1, 5 * line - 1}) {
        SCOPED_TRACE(written);
        short_write = written;
        const RunResult result = run_with({read_file, fill_the_disk, write_gathered, close_file, take_space});
        expect_failure(result, "Unable to write " + result.output_name + ".\r\n", result.output_name, ENOSPC);
        EXPECT_EQ(result.output, repeat(clf_line, (first_write + written) / line));
        expect_no_space_left_over(result);
    }
}

template <int Error> int fail_output_close(int fd) {
    const bool output = fd == output_fd;
    const int result = close_file(fd);  // the descriptor is gone either way
    return output ? static_cast<int>(fail_with(Error)) : result;
}

TEST_P(DriverFaults, AFailedCloseOfTheOutputIsAWriteFailure) {
    for (const auto& [error, calls] :
         {std::pair{ENOSPC, SystemCalls{read_file, write_file, write_gathered, fail_output_close<ENOSPC>, take_space}},
          std::pair{EIO, SystemCalls{read_file, write_file, write_gathered, fail_output_close<EIO>, take_space}}}) {
        const RunResult result = run_with({calls.read,
                                           [](int fd, const void* buffer, std::size_t size) {
                                               is_output(fd);
                                               return write_file(fd, buffer, size);
                                           },
                                           write_gathered, calls.close, take_space});
        expect_failure(result, "Unable to write " + result.output_name + ".\r\n", result.output_name, error);
        EXPECT_EQ(result.output, full_output);
    }
}

TEST_P(DriverFaults, AReadFailureInsideARecordEndsTheRun) {
    // Reading stops 20 bytes into a line: the read after that fails.
    const RunResult result = run_with({[](int fd, void* buffer, std::size_t size) {
                                           const std::size_t part = 123 * source_line.size() + 20;
                                           const std::size_t left = part - bytes_read;
                                           if (left == 0) return fail_with(EIO);
                                           const ssize_t count = read_file(fd, buffer, size < left ? size : left);
                                           bytes_read += count > 0 ? static_cast<std::size_t>(count) : 0;
                                           return count;
                                       },
                                       write_file, write_gathered, close_file, take_space});
    expect_failure(result, "Unable to read " + result.input_name + ".\r\n", result.input_name, EIO);
    EXPECT_EQ(result.output, repeat(clf_line, 123));
}

template <int Error> ssize_t fail_every_read(int, void*, std::size_t) { return fail_with(Error); }

// A first read that fails is said by its errno, whatever it is: EINVAL too
// (an inotify descriptor as the input gives it), which a refusal's reason
// must not stand in for.
TEST_P(DriverFaults, AFailedFirstReadIsSaidByItsErrno) {
    for (const auto& [error, read] : {std::pair{EINVAL, &fail_every_read<EINVAL>}, std::pair{EIO, &fail_every_read<EIO>}}) {
        const std::string old_output = "the old output\n";
        const RunResult result = run_with({read, write_file, write_gathered, close_file, take_space}, old_output);
        expect_failure(result, "Unable to open " + result.input_name + " for input.\r\n", result.input_name, error);
        EXPECT_EQ(result.output, old_output);
    }
}

}  // namespace
}  // namespace plovex

namespace plovex {
namespace {

template <int Failing> void* fail_allocation(std::size_t size) {
    return ++allocations == Failing ? nullptr : std::malloc(size);
}

// The run takes its buffers first, the input's (its first bytes looked at,
// then its stream) and the output's, and without them it changes nothing.
TEST_P(DriverFaults, NoMemoryForItsBuffersLeavesTheOldOutputAsItWas) {
    const std::string old_output = "the old output\n";
    SystemCalls calls;
    for (void* (*const fail)(std::size_t) : {fail_allocation<1>, fail_allocation<2>}) {
        calls.allocate = fail;
        const RunResult result = run_with(calls, old_output);
        expect_failure(result, "Unable to open " + result.input_name + " for input.\r\n", result.input_name, ENOMEM);
        EXPECT_EQ(result.output, old_output);
    }

    calls.allocate = fail_allocation<3>;
    RunResult result = run_with(calls, old_output);
    expect_failure(result, "Unable to open " + result.output_name + " for output.\r\n", result.output_name, ENOMEM);
    EXPECT_EQ(result.output, old_output);
}

// Without memory for the output's buffer, a run whose output did not exist
// leaves no new file behind.
TEST_P(DriverFaults, NoMemoryForTheOutputLeavesNoNewFile) {
    const std::string folder = testing::new_folder();
    const std::string input = folder + "/in.log";
    const std::string output = folder + "/new.clf";
    std::ofstream(input, std::ios::binary) << repeat(source_line, line_count);
    const FileDescriptor console_file = testing::memory_file();
    ConsoleStream console(console_file.get());
    allocations = 0;
    const SystemCalls real = system_calls;
    system_calls.allocate = fail_allocation<3>;
    const RunEnd end = run_conversion(input.c_str(), look_at_output(output.c_str()), {console, console}, parallelism);
    system_calls = real;
    EXPECT_EQ(end, RunEnd::failed);
    EXPECT_FALSE(std::filesystem::exists(output)) << "the new output was left behind";
    EXPECT_EQ(std::remove(input.c_str()), 0);
    EXPECT_TRUE(std::filesystem::remove(folder));
}

// The folder of the new output is renamed, and another file of the same
// name made where it stood, before the allocation for the output fails.
std::string moved_folder;
std::string other_folder;
void* move_the_folder_then_fail(std::size_t size) {
    if (++allocations != 3) return std::malloc(size);
    std::error_code error;
    std::filesystem::rename(other_folder, moved_folder, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(std::filesystem::create_directory(other_folder));
    std::ofstream(other_folder + "/new.clf", std::ios::binary) << "another file\n";
    return nullptr;
}

// The clean-up removes the file that the run created, through its folder,
// and never another file that has its name since.
TEST_P(DriverFaults, TheCleanUpRemovesOnlyTheFileTheRunCreated) {
    if (testing::removes_by_name()) GTEST_SKIP() << "this system removes a file by the name it was opened by";
    const std::string folder = testing::new_folder();
    const std::string input = folder + "/in.log";
    other_folder = folder + "/logs";
    moved_folder = folder + "/moved";
    ASSERT_TRUE(std::filesystem::create_directory(other_folder));
    std::ofstream(input, std::ios::binary) << repeat(source_line, 10);
    const FileDescriptor console_file = testing::memory_file();
    ConsoleStream console(console_file.get());
    allocations = 0;
    const SystemCalls real = system_calls;
    system_calls.allocate = move_the_folder_then_fail;
    const std::string output = other_folder + "/new.clf";
    const RunEnd end = run_conversion(input.c_str(), look_at_output(output.c_str()), {console, console}, parallelism);
    system_calls = real;
    EXPECT_EQ(end, RunEnd::failed);
    EXPECT_FALSE(std::filesystem::exists(moved_folder + "/new.clf")) << "the file the run created was left";
    {
        std::ifstream other(output, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), std::istreambuf_iterator<char>()), "another file\n");
    }
    for (const std::string& path : {output, other_folder, moved_folder, input}) EXPECT_EQ(std::remove(path.c_str()), 0) << path;
    EXPECT_TRUE(std::filesystem::remove(folder));
}

template <int Failing>
int fail_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
    return ++threads_started == Failing ? EAGAIN : ::pthread_create(thread, attributes, run, argument);
}

// Without the memory for its chunks, or one of its threads (the reader is
// started last), the parallel pass is the sequential one.
TEST_P(DriverFaults, NoMemoryOrThreadForTheParallelPassFallsBackToTheSequentialOne) {
    const std::pair<const char*, SystemCalls> cases[] = {
        {"the first chunk's input", {.allocate = fail_allocation<4>}},
        {"the first chunk's lines", {.allocate = fail_allocation<5>}},
        {"the last chunk's lines of 4 workers", {.allocate = fail_allocation<23>}},
        {"the first thread", {.start_thread = fail_thread<1>}},
        {"the second thread", {.start_thread = fail_thread<2>}},
        {"the reader of 4 workers", {.start_thread = fail_thread<5>}},
    };
    for (const auto& [name, calls] : cases) {
        SCOPED_TRACE(name);
        expect_success(run_with(calls, "the old output\n"));
    }
}

// A worker thread that cannot be joined (an emulator's fault) ends all the
// same: here it is joined, and the join then says it failed.
int fail_join(pthread_t thread, void** result) {
    const int error = ::pthread_join(thread, result);
    return error != 0 ? error : EDEADLK;
}

const std::string join_failure = "plovex: pthread_join: Resource deadlock avoided\n";

// The run converts everything and prints its summary; then it says which
// join failed, and fails. The sequential pass joins nothing.
TEST_P(DriverFaults, AThreadThatCannotBeJoinedFailsTheRunAfterItsSummary) {
    SystemCalls calls;
    calls.join_thread = fail_join;
    const RunResult result = run_with(calls);
    EXPECT_TRUE(result.console.ends_with(" 40000 lines processed\r\n" + summary));
    EXPECT_EQ(result.output, full_output);
    EXPECT_EQ(result.status, parallelism.workers == 0 ? RunEnd::converted : RunEnd::failed);
    EXPECT_EQ(result.error, parallelism.workers == 0 ? "" : join_failure);
}

// After an interrupt, the run ends as interrupted runs end, with the
// failed join said after the report. In a child process, since an
// interrupt stays recorded for the rest of the process: it exits 0 when the
// run ended as interrupted with whole lines, and prints its standard error.
void interrupt_at_the_first_write_of(int fd) {
    if (is_output(fd) && ++output_writes == 1) record_stop_request(SIGINT);
}

[[noreturn]] void run_interrupted_with_a_failing_join() {
    parallelism = {4, 4096};
    SystemCalls calls;
    calls.join_thread = fail_join;
    // The interrupt comes with the output's first write, in the middle of the run.
    calls.write = [](int fd, const void* buffer, std::size_t size) {
        interrupt_at_the_first_write_of(fd);
        return write_file(fd, buffer, size);
    };
    calls.writev = [](int fd, const iovec* parts, int count) {
        interrupt_at_the_first_write_of(fd);
        return write_parts(fd, parts, count);
    };
    const RunResult result = run_with(calls);
    const bool whole_lines = result.output.size() % clf_line.size() == 0 &&
                             result.output == repeat(clf_line, result.output.size() / clf_line.size());
    if (std::fputs(result.error.c_str(), stderr) < 0) std::_Exit(3);
    std::_Exit(result.status == RunEnd::interrupted && whole_lines && result.output.size() < full_output.size() ? 0
                                                                                                             : 1);
}

TEST(DriverFaultsInterrupted, AThreadThatCannotBeJoinedAfterAnInterruptKeepsTheInterruptsEnd) {
    EXPECT_EXIT(run_interrupted_with_a_failing_join(), ::testing::ExitedWithCode(0),
                "^Interrupted by SIGINT\\.\n" + join_failure + "$");
}

}  // namespace
}  // namespace plovex
