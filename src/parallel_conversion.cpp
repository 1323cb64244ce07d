#include "parallel_conversion.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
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
constexpr char end_of_file_mark = '\x1a';

// The input of a chunk starts at a record start and ends after its last
// whole record; its lines go to its own buffer, twice the input's size.
// Lines that do not fit there (many very short records) are converted by
// the writer when the chunk's turn comes.
struct Chunk {
    explicit Chunk(std::size_t chunk_size)
        : input(new char[chunk_size + max_record_length + text_padding]()),
          output(new char[2 * chunk_size + max_clf_line_length + text_padding]),
          output_end(output.get() + 2 * chunk_size + max_clf_line_length) {}

    std::string_view text() const noexcept { return {input.get(), length}; }

    std::unique_ptr<char[]> input;
    std::unique_ptr<char[]> output;
    char* output_end;
    std::size_t length = 0;
    bool input_ends = false;
    ConvertedRun run{};
    bool converted = false;  // guarded by Workers::mutex_
};

// The worker threads and the ring of chunks they take in turn. The stop
// signals are blocked in them: this thread alone takes them.
class Workers {
public:
    Workers(unsigned count, std::size_t chunk_size) {
        for (unsigned i = 0; i < 2 * count + 2; ++i) chunks_.emplace_back(chunk_size);
        sigset_t stop_signals;
        sigset_t previous;
        sigemptyset(&stop_signals);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
        if (pthread_sigmask(SIG_BLOCK, &stop_signals, &previous) != 0) return;
        try {
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            stop();
        }
        started_ = threads_.size() == count;
        (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stop(); }

    bool started() const noexcept { return started_; }
    std::uint64_t slots() const noexcept { return chunks_.size(); }
    Chunk& chunk(std::uint64_t sequence) noexcept { return chunks_[sequence % chunks_.size()]; }

    void submit(std::uint64_t sequence) {
        {
            const std::lock_guard lock(mutex_);
            chunk(sequence).converted = false;
            submitted_ = sequence + 1;
        }
        work_ready_.notify_one();
    }

    bool converted(std::uint64_t sequence) {
        const std::lock_guard lock(mutex_);
        return chunk(sequence).converted;
    }

    void wait_converted(std::uint64_t sequence) {
        std::unique_lock lock(mutex_);
        work_done_.wait(lock, [&] { return chunk(sequence).converted; });
    }

private:
    void work() {
        for (;;) {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
            if (stopping_) return;
            Chunk& next = chunk(taken_++);
            lock.unlock();
            next.run = convert_run(next.text(), next.input_ends, next.output.get(), next.output_end);
            lock.lock();
            next.converted = true;
            lock.unlock();
            work_done_.notify_one();
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    std::vector<Chunk> chunks_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::uint64_t submitted_ = 0;
    std::uint64_t taken_ = 0;
    bool stopping_ = false;
    bool started_ = false;
};

enum class Reading { more, ended, failed, interrupted };

// Reads the input into chunks in order. Each chunk is cut after its last
// whole record: after its last LF, or after the last 2047 characters (CRs
// not counted) of a longer line that follows it, as the records are cut.
// What follows the cut is carried, less its CRs, to the front of the next.
class ChunkReader {
public:
    ChunkReader(int fd, std::size_t chunk_size) noexcept : fd_(fd), chunk_size_(chunk_size) {}

    Reading read(Chunk& chunk) {
        char* const text = chunk.input.get();
        std::memcpy(text, carry_, carry_length_);
        std::size_t length = carry_length_;
        const std::size_t wanted = carry_length_ + chunk_size_;
        Reading reading = Reading::more;
        while (length < wanted && reading == Reading::more) {
            const ssize_t count = system_calls.read(fd_, text + length, wanted - length);
            if (count > 0) {
                const void* const mark = std::memchr(text + length, end_of_file_mark, static_cast<std::size_t>(count));
                if (mark != nullptr) {
                    length = static_cast<std::size_t>(static_cast<const char*>(mark) - text);
                    reading = Reading::ended;
                } else {
                    length += static_cast<std::size_t>(count);
                }
            } else if (count == 0) {
                reading = Reading::ended;
            } else if (errno != EINTR) {
                reading = Reading::failed;
            } else if (interrupt_signal() != 0) {
                reading = Reading::interrupted;
            }
        }
        chunk.input_ends = reading == Reading::ended;
        chunk.length = chunk.input_ends ? length : cut(text, length);
        carry_length_ = 0;
        for (std::size_t i = chunk.length; i < length && !chunk.input_ends; ++i) {
            if (text[i] != '\r') carry_[carry_length_++] = text[i];
        }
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
    Workers workers(parallelism.workers, parallelism.chunk_size);
    if (!workers.started()) {
        InputStream input(input_fd);
        return convert_records(input, output, console, records_written);
    }
    ChunkReader reader(input_fd, parallelism.chunk_size);
    std::uint64_t next_read = 0;
    std::uint64_t next_write = 0;
    Reading reading = Reading::more;
    for (;;) {
        if (interrupt_signal() != 0) return Outcome::interrupted;
        if (next_write < next_read && workers.converted(next_write)) {
            if (!write_chunk(workers.chunk(next_write), output, console, records_written)) return Outcome::write_failed;
            ++next_write;
        } else if (reading == Reading::more && next_read - next_write < workers.slots()) {
            reading = reader.read(workers.chunk(next_read));
            workers.submit(next_read++);
        } else if (next_write < next_read) {
            workers.wait_converted(next_write);
        } else {
            switch (reading) {
            case Reading::failed: return Outcome::read_failed;
            case Reading::interrupted: return Outcome::interrupted;
            default: return Outcome::converted;
            }
        }
    }
}

}  // namespace plovex
