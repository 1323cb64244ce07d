#pragma once
// What a pass over the input is given and gives back. The sequential pass
// and the parallel one take the same streams, convert runs of records the
// same way and end in the same outcomes; the driver chooses between them.

#include <cstddef>
#include <cstdint>

#include "text/line_settings.hpp"

namespace plovex {

// What converting a run of records gave.
struct ConvertedRun {
    std::size_t consumed;  // the bytes of text taken: whole records only
    char* out;             // the end of the lines written
    std::uint64_t records;
};

enum class Outcome { converted, read_failed, write_failed, interrupted };

// How a large regular input is cut and shared among worker threads. No
// worker, or no chunk size, means the sequential pass.
struct Parallelism {
    unsigned workers;
    std::size_t chunk_size;  // input bytes a chunk holds, its unfinished record aside
};

inline constexpr std::size_t default_chunk_size = std::size_t{512} * 1024;

// A smaller input is converted sequentially: starting the threads and
// their buffers costs more than they win (measured: see BENCHMARKS.md).
inline constexpr std::size_t chunks_worth_the_threads = 32;

// True when an input of `size` bytes is worth the threads `parallelism` gives.
constexpr bool worth_the_threads(Parallelism parallelism, std::uint64_t size) noexcept {
    return parallelism.workers > 0 && parallelism.chunk_size > 0 &&
           size >= std::uint64_t{chunks_worth_the_threads} * parallelism.chunk_size;
}

}  // namespace plovex
