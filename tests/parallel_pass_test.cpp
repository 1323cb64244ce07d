// The parallel pass against the sequential one: chunks cut anywhere, the
// same output, console, record count and outcome.

#include "parallel_pass.hpp"

#include <gtest/gtest.h>
#include <string>

#include "test_files.hpp"
#include "console.hpp"
#include "input_stream.hpp"
#include "output_stream.hpp"

namespace plovex {
namespace {

using testing::repeat;

struct Pass {
    Outcome outcome;
    std::uint64_t records;
    std::string output;
    std::string console;
};

Pass run_pass(const std::string& content, const Parallelism* parallelism) {
    const FileDescriptor input_file = testing::memory_file(content);
    const FileDescriptor output_file = testing::memory_file();
    const FileDescriptor console_file = testing::memory_file();
    Pass pass{Outcome::converted, 0, {}, {}};
    {
        InputStream input(input_file.get());
        OutputStream output(output_file.get(), false);
        OutputStream console(console_file.get(), false);
        Progress progress(console);
        pass.outcome = parallelism == nullptr ? convert_records(input, output, progress)
                                              : convert_records_in_parallel(input, output, progress, *parallelism);
        pass.records = progress.records_written();
        EXPECT_TRUE(output.flush());
        EXPECT_TRUE(console.flush());
    }
    pass.output = testing::file_content(output_file);
    pass.console = testing::file_content(console_file);
    return pass;
}

const std::string plain = "A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0";

// Every kind of record the cutting must respect, several times over.
const std::string mixed = repeat(plain + "\r\n" + plain + "\n" + "lone\rCR " + plain + "\r\n" + "NUL" +
                                     std::string(1, '\0') + " " + plain + "\n" + "\n\r\n\r\r\n" +
                                     std::string(2047, 'x') + "\n" + std::string(2048, 'y') + "\r\n" +
                                     std::string(1000, 'z') + std::string(500, '\r') + std::string(1047, 'z') + "\n" +
                                     std::string(4094, 'w') + "\n",
                                 3);

struct ParallelCase {
    const char* name;
    std::string content;
};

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
        const Pass sequential = run_pass(c.content, nullptr);
        for (const unsigned workers : {1u, 4u}) {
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

}  // namespace
}  // namespace plovex
