#pragma once
// One input file converted on several threads: a reader thread reads the
// file in order and cuts it into chunks at record starts, worker threads
// convert the chunks, and the calling thread writes their lines in order.
// The output, the console and the outcome are the sequential pass's.

#include <cstddef>

#include "console.hpp"
#include "input_stream.hpp"
#include "output_stream.hpp"
#include "sequential_pass.hpp"

namespace plovex {

struct Parallelism {
    unsigned workers;        // 0: the sequential pass; at most 4 are started
    std::size_t chunk_size;  // input bytes a chunk holds, its unfinished record aside
};

inline constexpr std::size_t default_chunk_size = std::size_t{512} * 1024;

// A smaller input is converted sequentially: starting the threads and
// their buffers costs more than they win (measured: see BENCHMARKS.md).
inline constexpr std::size_t chunks_worth_the_threads = 32;

// One worker for each CPU the process may run on, up to where more stop
// helping; none when it has one CPU.
Parallelism default_parallelism() noexcept;

// The pass of convert_records() over `input`, a regular file that nothing
// has been read from yet (the reading never waits), with the same output,
// progress and outcome. When the threads or their buffers cannot be had, it
// is convert_records() itself.
Outcome convert_records_in_parallel(InputStream& input, OutputStream& output, Progress& progress,
                                    Parallelism parallelism);

}  // namespace plovex
