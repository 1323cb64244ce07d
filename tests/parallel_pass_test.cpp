// The parallel pass against the sequential one: chunks cut anywhere, the
// same output, console, record count and outcome.

#include "passes/parallel_pass.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "test_files.hpp"
#include "console/console.hpp"
#include "input/file_bytes.hpp"
#include "input/input_stream.hpp"
#include "console/console_stream.hpp"
#include "output/output_sink.hpp"
#include "passes/sequential_pass.hpp"

namespace plovex {
namespace {

using testing::repeat;

// What one pass leaves behind, copied out of its files so that a parallel and a sequential run can
// be compared field by field after both have ended.
struct Pass {
    Outcome outcome;
    std::uint64_t records;
    std::string output;
    std::string console;
};

// Runs one pass over `content` and gathers its results. A null `parallelism` picks the sequential
// pass, anything else the parallel one. The input, output and console are new in-memory files at
// each call, so no run sees what another wrote.
Pass run_pass(const std::string& content, const Parallelism* parallelism, const LineSettings& settings = {}) {
    const FileDescriptor input_file = testing::memory_file(content);
    const FileDescriptor output_file = testing::memory_file();
    const FileDescriptor console_file = testing::memory_file();
    Pass pass{Outcome::converted, 0, {}, {}};
    {
        // Each object here is built on one declared before it, so the order of the declarations
        // matters; the block destroys them in reverse, before the files are read back.
        FileBytes bytes(input_file.get());
        InputStream input(bytes);
        OutputSink output(output_file.get());
        ConsoleStream console(console_file.get());
        Progress progress(console);
        if (parallelism == nullptr) {
            pass.outcome = convert_records(input, output, progress, settings);
        } else {
            const std::optional<ParallelEnd> end =
                convert_records_in_parallel(input, output, progress, *parallelism, settings);
            // An empty `end` means the pass never started. That is reported here without stopping
            // the run, so the lines below must not dereference it: the outcome then becomes
            // read_failed, which cannot match a sequential pass that converted.
            EXPECT_TRUE(end.has_value()) << "the parallel pass did not start";
            pass.outcome = end ? end->outcome : Outcome::read_failed;
            EXPECT_FALSE(end && end->join_failure);
        }
        pass.records = progress.records_written();
        // The sink may still hold lines in its buffer, so both flushes must come before the files
        // are read back, or the end of the text would be missing from the comparison.
        EXPECT_TRUE(output.flush());
        EXPECT_TRUE(console.flush());
    }
    pass.output = testing::file_content(output_file);
    pass.console = testing::file_content(console_file);
    return pass;
}

// Ten tokens with single spaces between them and no line end, so that each use adds its own. It
// stands before `mixed` and the table of cases because they are built from it when the program
// starts, in the order of definition.
const std::string plain = "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0";

// Every kind of record the cutting must respect, several times over.
const std::string mixed = repeat(
    plain + "\r\n" + plain + "\n" + "lone\rCR " + plain + "\r\n" + "NUL" + std::string(1, '\0') + " " + plain + "\n" +
        "\n\r\n\r\r\n" + std::string(2047, 'x') + "\n" + std::string(2048, 'y') + "\r\n" + std::string(1000, 'z') +
        std::string(500, '\r') + std::string(1047, 'z') + "\n" + std::string(4094, 'w') + "\n",
    3);

struct ParallelCase {
    const char* name;
    std::string content;
};

// The cases hold no expected results: the sequential pass over the same content supplies them.
const ParallelCase parallel_cases[] = {
    {"mixed records, ending with a LF", mixed},
    {"mixed records, the last without a LF", mixed + plain},
    {"a CR last", mixed + plain + "\r"},
    {"Ctrl-Z ends the input", mixed + plain + "\x1a" + mixed},
    {"one long line", std::string(20000, 'l')},
    {"CRs only", std::string(5000, '\r')},
    {"nothing", ""},
    {"many short records: more lines than a chunk's buffer holds", repeat("\n", 30000)},
};

TEST(ParallelPass, GivesTheSequentialPassWhereverChunksAreCut) {
    for (const ParallelCase& c : parallel_cases) {
        SCOPED_TRACE(c.name);
        // One sequential run serves as the reference for the 26 parallel runs of a case, 2 worker
        // counts times 13 chunk sizes.
        const Pass sequential = run_pass(c.content, nullptr);
        for (const unsigned workers : {1u, 4u}) {
            // Chunks of one byte can part a CR from its LF; the sizes 2046 to 2049 lie around the
            // 2047 characters at which a long record is cut.
            for (const std::size_t chunk_size : {1, 2, 3, 7, 31, 64, 100, 1000, 2046, 2047, 2048, 2049, 4096}) {
                SCOPED_TRACE(std::to_string(workers) + " workers, chunks of " + std::to_string(chunk_size));
                const Parallelism parallelism{workers, chunk_size};
                const Pass parallel = run_pass(c.content, &parallelism);
                EXPECT_EQ(parallel.outcome, sequential.outcome);
                EXPECT_EQ(parallel.records, sequential.records);
                EXPECT_EQ(parallel.output, sequential.output);
                EXPECT_EQ(parallel.console, sequential.console);
            }
        }
    }
}

// No worker, or chunks of no bytes, cannot make a pass: it does not start,
// reads nothing, and the sequential pass then converts the whole input.
TEST(ParallelPass, DoesNotStartWithoutWorkersOrChunks) {
    const std::string content = repeat(plain + "\n", 3000);
    const Pass sequential = run_pass(content, nullptr);
    // Each pair has a single zero, so each of the two refusals is tested by itself.
    for (const Parallelism parallelism : {Parallelism{0, 4096}, Parallelism{4, 0}}) {
        SCOPED_TRACE(std::to_string(parallelism.workers) + " workers, chunks of " +
                     std::to_string(parallelism.chunk_size));
        const FileDescriptor input_file = testing::memory_file(content);
        const FileDescriptor output_file = testing::memory_file();
        const FileDescriptor console_file = testing::memory_file();
        FileBytes bytes(input_file.get());
        InputStream input(bytes);
        OutputSink output(output_file.get());
        ConsoleStream console(console_file.get());
        Progress progress(console);
        // The refused call comes first and the sequential pass goes on with the same streams: had
        // the refusal consumed input or written lines, the output would differ from the reference.
        EXPECT_FALSE(convert_records_in_parallel(input, output, progress, parallelism, {}).has_value());
        EXPECT_EQ(convert_records(input, output, progress, {}), Outcome::converted);
        EXPECT_TRUE(output.flush());
        EXPECT_EQ(testing::file_content(output_file), sequential.output);
    }
}

}  // namespace
}  // namespace plovex
