#pragma once
// One input file converted on several threads: a reader thread reads the
// file in order and cuts it into chunks at record starts, worker threads
// convert the chunks, and the calling thread writes their lines in order.
// The output, the console and the outcome are the sequential pass's.

#include <cstddef>
#include <cstdint>

#include "driver.hpp"
#include "text_stream.hpp"

namespace plovex {

struct Parallelism {
    unsigned workers;        // 0: the sequential pass
    std::size_t chunk_size;  // input bytes a chunk holds, its unfinished record aside
};

inline constexpr std::size_t default_chunk_size = std::size_t{512} * 1024;

// A smaller input is converted sequentially: starting the threads and
// their buffers costs more than they win (measured: see BENCHMARKS.md).
inline constexpr std::size_t chunks_worth_the_threads = 32;

// One worker for each CPU the process may run on, up to where more stop
// helping; none when it has one CPU.
Parallelism default_parallelism() noexcept;

// The pass of convert_records() over the file open as input_fd (a regular
// file: the reading never waits), the same records_written and outcome.
// Falls back to the sequential pass if the threads cannot be started.
Outcome convert_records_in_parallel(int input_fd, OutputStream& output, OutputStream& console,
                                    std::uint64_t& records_written, Parallelism parallelism);

}  // namespace plovex
