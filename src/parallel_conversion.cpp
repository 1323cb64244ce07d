#include "parallel_conversion.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "byte_scan.hpp"
#include "clf_line.hpp"
#include "interrupt.hpp"
#include "record_run.hpp"

namespace plovex {
namespace {

// Past four workers the single writer is the limit (measured: see
// BENCHMARKS.md).
constexpr unsigned most_workers = 4;

// The input of a chunk starts at a record start and ends after its last
// whole record; its lines go to its own buffer, twice the input's size.
// Lines that do not fit there (many very short records) are converted by
// the writer when the chunk's turn comes.
struct Chunk {
    explicit Chunk(std::size_t chunk_size)
        : input(new char[chunk_size + max_record_length + text_padding]),
          output(new char[2 * chunk_size + max_clf_line_length + text_padding]),
          output_end(output.get() + 2 * chunk_size + max_clf_line_length) {}

    std::string_view text() const noexcept { return {input.get(), length}; }

    std::unique_ptr<char[]> input;
    std::unique_ptr<char[]> output;
    char* output_end;
    std::size_t length = 0;
    bool input_ends = false;
    ConvertedRun run{};
    std::atomic<std::uint32_t> done{0};  // the chunk's sequence number + 1, once converted
    BlockRead reading = BlockRead::read;  // how the reading ended with it
};

// Reads the input into chunks in order. Each chunk is cut after its last
// whole record: after its last LF, or after the last 2047 characters (CRs
// not counted) of a longer line that follows it, as the records are cut.
// What follows the cut is carried, less its CRs, to the front of the next.
class ChunkReader {
public:
    ChunkReader(int fd, std::size_t chunk_size) noexcept : fd_(fd), chunk_size_(chunk_size) {}

    BlockRead read(Chunk& chunk) {
        char* const text = chunk.input.get();
        std::memcpy(text, carry_, carry_length_);
        std::size_t length = carry_length_;
        const std::size_t wanted = carry_length_ + chunk_size_;
        BlockRead reading = BlockRead::read;
        while (length < wanted && reading == BlockRead::read) {
            std::size_t kept = 0;
            reading = read_block(fd_, text + length, wanted - length, kept);
            length += kept;
        }
        chunk.input_ends = reading == BlockRead::ended;
        chunk.length = chunk.input_ends ? length : cut(text, length);
        std::memset(text + length, 0, text_padding);  // the scanners read that far
        carry_length_ = chunk.input_ends ? 0
                                         : static_cast<std::size_t>(copy_without_carriage_returns(
                                                                        carry_, text + chunk.length, text + length) -
                                                                    carry_);
        return reading;
    }

private:
    // The end of the last whole record of text[0, length), which starts at
    // a record start.
    static std::size_t cut(const char* text, std::size_t length) noexcept {
        const void* const last_lf = ::memrchr(text, '\n', length);
        const std::size_t start = last_lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(last_lf) - text) + 1;
        std::size_t end = start;
        std::size_t characters = 0;
        for (std::size_t i = start; i < length; ++i) {
            if (text[i] == '\r') continue;
            if (++characters == max_record_length) {
                end = i + 1;
                characters = 0;
            }
        }
        return end;
    }

    int fd_;
    std::size_t chunk_size_;
    char carry_[max_record_length]{};
    std::size_t carry_length_ = 0;
};

// The threads of the pass and the ring of chunks they hand on: a reader
// thread reads chunks in order into free slots, worker threads convert
// them, and this thread writes them in order and frees their slots. The
// stop signals are blocked in every thread but this one, which takes them
// and does the writing, so that a second interrupt can end a write that
// never finishes. (Reading a regular file never waits for long.) The hand-
// offs are counters that the threads wait on (std::atomic::wait).
class Pipeline {
public:
    Pipeline(int input_fd, Parallelism parallelism) : reader_(input_fd, parallelism.chunk_size) {
        for (unsigned i = 0; i < 2 * parallelism.workers + 2; ++i) chunks_.emplace_back(parallelism.chunk_size);
        const sigset_t stop_signals = stop_signal_set();
        sigset_t previous;
        if (pthread_sigmask(SIG_BLOCK, &stop_signals, &previous) != 0) return;
        try {
            for (unsigned i = 0; i < parallelism.workers; ++i) threads_.emplace_back([this] { convert(); });
            threads_.emplace_back([this] { read(); });
            started_ = true;
        } catch (const std::system_error&) {
            stop();
        }
        (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { stop(); }

    bool started() const noexcept { return started_; }

    // The next chunk to write, once converted.
    Chunk& next_to_write() noexcept {
        Chunk& next = chunk(written_local_);
        for (std::uint32_t done = next.done.load(std::memory_order_acquire); done != written_local_ + 1;
             done = next.done.load(std::memory_order_acquire)) {
            next.done.wait(done, std::memory_order_acquire);
        }
        return next;
    }

    void written() noexcept {
        written_.store(++written_local_, std::memory_order_release);
        written_.notify_all();
    }

private:
    Chunk& chunk(std::uint32_t sequence) noexcept { return chunks_[sequence % chunks_.size()]; }

    void read() {
        for (std::uint32_t next = 0;; ++next) {
            for (;;) {
                const std::uint32_t written = written_.load(std::memory_order_acquire);
                if (stopping_.load()) return;
                if (next - written < chunks_.size()) break;
                written_.wait(written, std::memory_order_acquire);
            }
            Chunk& slot = chunk(next);
            slot.reading = reader_.read(slot);
            submitted_.store(next + 1, std::memory_order_release);
            submitted_.notify_all();
            if (slot.reading != BlockRead::read) return;
        }
    }

    void convert() {
        for (;;) {
            std::uint32_t taken = taken_.load(std::memory_order_acquire);
            const std::uint32_t submitted = submitted_.load(std::memory_order_acquire);
            if (stopping_.load()) return;
            if (taken == submitted) {
                submitted_.wait(submitted, std::memory_order_acquire);
                continue;
            }
            if (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
            Chunk& next = chunk(taken);
            next.run = convert_run(next.text(), next.input_ends, next.output.get(), next.output_end);
            next.done.store(taken + 1, std::memory_order_release);
            next.done.notify_all();
        }
    }

    // A thread that sees a counter moved by stop() sees stopping_ set.
    void stop() {
        stopping_.store(true);
        submitted_.fetch_add(1);
        submitted_.notify_all();
        written_.fetch_add(static_cast<std::uint32_t>(chunks_.size()));
        written_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    ChunkReader reader_;
    std::deque<Chunk> chunks_;  // a deque: chunks stay where they are built
    std::vector<std::thread> threads_;
    std::atomic<std::uint32_t> submitted_{0};  // chunks read, for the workers
    std::atomic<std::uint32_t> taken_{0};      // chunks a worker took
    std::atomic<std::uint32_t> written_{0};    // chunks written, their slots free, for the reader
    std::uint32_t written_local_ = 0;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

std::size_t count_lines(std::string_view lines) noexcept {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// Writes a chunk's lines after those before it, converting here what did
// not fit its buffer; false after a failed write, with the marks of the
// records whose lines the sequential pass would have counted by then.
bool write_chunk(Chunk& chunk, OutputStream& output, OutputStream& console, std::uint64_t& records_written) {
    ConvertedRun run = chunk.run;
    std::size_t consumed = 0;
    for (;;) {
        const std::string_view lines(chunk.output.get(), static_cast<std::size_t>(run.out - chunk.output.get()));
        const std::size_t taken = output.put_lines(lines, max_clf_line_length);
        if (output.failed()) {
            count_records(console, records_written, count_lines(lines.substr(0, taken)));
            return false;
        }
        count_records(console, records_written, run.records);
        consumed += run.consumed;
        if (consumed >= chunk.length || run.consumed == 0) return true;
        run = convert_run(chunk.text().substr(consumed), chunk.input_ends, chunk.output.get(), chunk.output_end);
    }
}

}  // namespace

Parallelism default_parallelism() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return {0, default_chunk_size};
    const auto count = static_cast<unsigned>(CPU_COUNT(&cpus));
    return {count > 1 ? std::min(count, most_workers) : 0, default_chunk_size};
}

Outcome convert_records_in_parallel(int input_fd, OutputStream& output, OutputStream& console,
                                    std::uint64_t& records_written, Parallelism parallelism) {
    Pipeline pipeline(input_fd, parallelism);
    if (!pipeline.started()) {
        InputStream input(input_fd);
        return convert_records(input, output, console, records_written);
    }
    for (;;) {
        if (interrupt_signal() != 0) return Outcome::interrupted;
        Chunk& chunk = pipeline.next_to_write();
        if (!write_chunk(chunk, output, console, records_written)) return Outcome::write_failed;
        switch (chunk.reading) {
        case BlockRead::read: break;
        case BlockRead::ended: return Outcome::converted;
        case BlockRead::failed: return Outcome::read_failed;
        case BlockRead::interrupted: return Outcome::interrupted;
        }
        pipeline.written();
    }
}

}  // namespace plovex
