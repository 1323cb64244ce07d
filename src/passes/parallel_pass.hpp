#pragma once
// One input file converted on several threads: a reader thread reads the
// file in order and cuts it into chunks at record starts, worker threads
// convert the chunks, and the calling thread writes their lines in order.
// The output, the console and the outcome are the sequential pass's.

#include <cstdint>
#include <optional>

#include "console/console.hpp"
#include "input/file_times.hpp"
#include "input/input_stream.hpp"
#include "output/output_sink.hpp"
#include "passes/pass.hpp"
#include "platform/failure.hpp"

namespace plovex {

// One worker for each CPU the process may run on, up to where more stop
// helping; none when it has one CPU.
Parallelism default_parallelism() noexcept;

// How a parallel pass ended.
struct ParallelEnd {
    Outcome outcome;
    // Why the first thread that could not be joined could not, or nothing.
    // The pass then waits for its threads to end by themselves.
    Failure join_failure;
};

// For an input whose files are taken apart (its source stops at each
// file's end): the pass goes on through every file, and once the lines of
// one are written, `file_ended(context, time)` is called, `time` the one
// `times` (the input's source) gave its first record; false from it ends
// the pass as a failed write.
struct FileEnds {
    FileTimes& times;
    bool (*file_ended)(void* context, std::uint64_t time);
    void* context;
};

// The pass of convert_records() over `input`, a regular file that no pass
// has read from yet (the reading never waits), with the same output,
// progress and outcome; through all its files, with `file_ends`. Nothing
// when it cannot start (no worker or no chunk size asked for, no memory for
// the chunks, no thread): nothing has been read then, and the sequential
// pass can convert the input instead.
std::optional<ParallelEnd> convert_records_in_parallel(InputStream& input, OutputSink& output, Progress& progress,
                                                       Parallelism parallelism, const LineSettings& settings,
                                                       const FileEnds* file_ends = nullptr);

}  // namespace plovex
