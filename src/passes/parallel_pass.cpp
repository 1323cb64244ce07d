#include "passes/parallel_pass.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <string_view>
#include <thread>

#include "text/byte_scan.hpp"
#include "text/clf_line.hpp"
#include "platform/interrupt.hpp"
#include "passes/record_run.hpp"
#include "text/source_record.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

// Past this many workers the single writer is the limit (measured: see
// BENCHMARKS.md).
constexpr unsigned most_workers = 4;
// Slots in the ring: two chunks for each worker, the one being read, and
// the one being written.
constexpr unsigned ring_slots(unsigned workers) noexcept { return 2 * workers + 2; }
// Chunks written whose slots may wait for the output to write lines it
// holds of theirs: at 512 KiB, an output buffer's worth of lines lies in at
// most three chunks, the one being written and two before it.
constexpr std::uint32_t most_held_chunks = 2;
static_assert(most_held_chunks < ring_slots(1), "the reader always has a slot to read into");
static_assert(most_held_chunks < OutputSink::most_held_places, "the chunks held have a place each in the output");
// The kernel copies a file's page into a buffer 1 to 31 bytes past a page
// boundary at half its speed (see BENCHMARKS.md); a chunk's block starts on
// a page of the file, so it is read to an address aligned to this.
constexpr std::size_t buffer_alignment = 64;

// The input of a chunk starts at a record start and ends after its last
// whole record; its lines go to its own buffer, twice the input's size.
// Lines that do not fit there (many very short records) are converted by
// the writer when the chunk's turn comes.
struct Chunk {
    // False when there is no memory for them.
    bool take_buffers(std::size_t chunk_size, std::size_t line_room) noexcept {
        input = allocate(max_record_length + buffer_alignment + chunk_size + text_padding);
        output = allocate(2 * chunk_size + line_room + text_padding);
        if (input == nullptr || output == nullptr) return false;
        block = aligned(input.get() + max_record_length);
        output_end = output.get() + 2 * chunk_size + line_room;
        return true;
    }

    std::string_view text() const noexcept { return {start, length}; }

    // Blocks are read to an aligned place, behind room for the record
    // carried over.
    static char* aligned(char* place) noexcept {
        const auto misaligned = reinterpret_cast<std::uintptr_t>(place) % buffer_alignment;
        return misaligned == 0 ? place : place + (buffer_alignment - misaligned);
    }

    Memory input;
    char* block = nullptr;
    char* start = nullptr;  // of the text: the record carried over, then the block
    Memory output;
    char* output_end = nullptr;
    std::size_t length = 0;
    bool input_ends = false;
    ConvertedRun run{};
    std::atomic<std::uint32_t> done{0};   // the chunk's sequence number + 1, once converted
    BlockRead reading = BlockRead::read;  // how the reading ended with it
    bool file_ends = false;               // of an input taken apart: the chunk ends a file
    std::uint64_t file_time = 0;          // of that file's first record
    int read_error = 0;                   // the errno, when the reading failed
    std::uint64_t lines_end = 0;          // the output's position after its lines, once written
};

// Reads the input into chunks in order. Each chunk is cut after its last
// whole record: after its last LF, or after the last max_record_length
// characters (CRs not counted) of a longer line that follows it, as the
// records are cut.
// What follows the cut is carried, less its CRs, to the front of the next.
class ChunkReader {
public:
    ChunkReader(ByteSource& source, std::size_t chunk_size) noexcept : source_(&source), chunk_size_(chunk_size) {}

    BlockRead read(Chunk& chunk) {
        char* const text = chunk.block - carry_length_;
        chunk.start = text;
        const Refill refill =
            carry_and_read(source_, text, {carry_, carry_length_}, carry_length_ + chunk_size_, chunk_size_);
        chunk.read_error = refill.read_error;
        chunk.input_ends = refill.reading == BlockRead::ended;
        chunk.length = chunk.input_ends ? refill.length : cut(text, refill.length);
        carry_length_ =
            chunk.input_ends
                ? 0
                : static_cast<std::size_t>(
                      copy_without_carriage_returns(carry_, text + chunk.length, text + refill.length) - carry_);
        return refill.reading;
    }

private:
    // The end of the last whole record of text[0, length), which starts at
    // a record start and is followed by text_padding readable bytes.
    static std::size_t cut(const char* text, std::size_t length) noexcept {
        const char* const last_lf = find_last_byte(text, '\n', length);
        const char* end = last_lf == nullptr ? text : last_lf + 1;
        while (const char* const next = record_end(end, text + length)) end = next;
        return static_cast<std::size_t>(end - text);
    }

    ByteSource* source_;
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
// offs are counters that the threads wait on (wait_while).
//
// The output may hold the lines of the chunks last written where they
// stand; it keeps them before the chunks go.
class Pipeline {
public:
    Pipeline(ByteSource& input, OutputSink& output, Parallelism parallelism, const LineSettings& settings,
             const FileEnds* file_ends) noexcept
            : reader_(input, parallelism.chunk_size),
              file_ends_(file_ends),
              output_(output),
              settings_(settings),
              slot_count_(ring_slots(std::min(parallelism.workers, most_workers))) {
        for (unsigned i = 0; i < slot_count_; ++i) {
            if (!slots_[i].take_buffers(parallelism.chunk_size, clf_line_room(settings))) return;
        }
        {
            const StopRequestsLeft left;
            if (!left.left()) return;
            const unsigned workers = std::min(parallelism.workers, most_workers);
            while (thread_count_ < workers && start(convert_chunks)) {}
            started_ = thread_count_ == workers && start(read_chunks);
        }
        if (!started_) stop();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() {
        output_.keep_held();
        stop();
    }

    bool started() const noexcept { return started_; }

    // Stops the threads and joins them: the error number of the first that
    // could not be joined, or 0.
    int finish() noexcept {
        stop();
        return join_error_;
    }

    // The next chunk to write, once converted.
    Chunk& next_to_write() noexcept {
        Chunk& next = chunk(next_to_write_);
        for (std::uint32_t done = next.done.load(std::memory_order_acquire); done != next_to_write_ + 1;
             done = next.done.load(std::memory_order_acquire)) {
            wait_while(next.done, done);
        }
        return next;
    }

    // The chunk from next_to_write() is written; its slot, and those of the
    // chunks before it, are freed in order as soon as the output holds none
    // of their lines. Lines held longer than that (behind chunks without
    // lines) are kept by the output, so that the reader always has slots to
    // read into.
    void chunk_written() noexcept {
        chunk(next_to_write_).lines_end = output_.position();
        ++next_to_write_;
        std::uint32_t freed = freed_.load(std::memory_order_relaxed);
        while (freed != next_to_write_ && chunk(freed).lines_end <= output_.held_from()) ++freed;
        if (next_to_write_ - freed > most_held_chunks) {
            output_.keep_held();
            freed = next_to_write_;
        }
        freed_.store(freed, std::memory_order_release);
        wake_all(freed_);
    }

private:
    Chunk& chunk(std::uint32_t sequence) noexcept { return slots_[sequence % slot_count_]; }

    bool start(void* (*run)(void*)) noexcept {
        running_.fetch_add(1, std::memory_order_relaxed);
        if (system_calls.start_thread(&threads_[thread_count_], nullptr, run, this) != 0) {
            running_.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        ++thread_count_;
        return true;
    }

    // The count of running threads goes down as the last touch of the
    // pipeline by each.
    static void* read_chunks(void* pipeline) noexcept {
        static_cast<Pipeline*>(pipeline)->read();
        static_cast<Pipeline*>(pipeline)->running_.fetch_sub(1, std::memory_order_release);
        return nullptr;
    }

    static void* convert_chunks(void* pipeline) noexcept {
        static_cast<Pipeline*>(pipeline)->convert();
        static_cast<Pipeline*>(pipeline)->running_.fetch_sub(1, std::memory_order_release);
        return nullptr;
    }

    void read() noexcept {
        for (std::uint32_t next = 0;; ++next) {
            for (;;) {
                const std::uint32_t freed = freed_.load(std::memory_order_acquire);
                if (stopping_.load()) return;
                if (next - freed < slot_count_) break;
                wait_while(freed_, freed);
            }
            Chunk& slot = chunk(next);
            slot.reading = reader_.read(slot);
            text_read_ += slot.length;
            slot.file_ends = file_ends_ != nullptr && slot.reading == BlockRead::ended;
            // The next file is read on at once: the workers are not drained.
            if (slot.file_ends) {
                slot.file_time = file_ends_->times.first_time();
                if (!files_too_small() && file_ends_->times.next_file()) slot.reading = BlockRead::read;
            }
            submitted_.store(next + 1, std::memory_order_release);
            wake_all(submitted_);
            if (slot.reading != BlockRead::read) return;
        }
    }

    // Files of a few lines cost more to hand from thread to thread, a chunk
    // each, than to convert: once the files read are such, the pass ends
    // at a file's end, and the caller converts the rest.
    bool files_too_small() noexcept {
        constexpr std::uint64_t files_looked_at = 64;
        constexpr std::uint64_t least_text = 16384;
        ++files_read_;
        return files_read_ >= files_looked_at && text_read_ < least_text * files_read_;
    }

    void convert() noexcept {
        for (;;) {
            std::uint32_t taken = taken_.load(std::memory_order_acquire);
            const std::uint32_t submitted = submitted_.load(std::memory_order_acquire);
            if (stopping_.load()) return;
            if (taken == submitted) {
                wait_while(submitted_, submitted);
                continue;
            }
            if (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
            Chunk& next = chunk(taken);
            next.run = convert_run(next.text(), next.input_ends, next.output.get(), next.output_end, settings_);
            next.done.store(taken + 1, std::memory_order_release);
            wake_all(next.done);
        }
    }

    // A thread that sees a counter moved by stop() sees stopping_ set.
    void stop() noexcept {
        stopping_.store(true);
        submitted_.fetch_add(1);
        wake_all(submitted_);
        freed_.fetch_add(slot_count_);
        wake_all(freed_);
        for (; thread_count_ > 0; --thread_count_) {
            const int error = system_calls.join_thread(threads_[thread_count_ - 1], nullptr);
            if (error != 0 && join_error_ == 0) join_error_ = error;
        }
        // A thread that could not be joined (an emulator's fault, seen
        // under qemu-user) still ends, being stopped; the chunks it may
        // touch are freed only once none runs.
        while (running_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }

    ChunkReader reader_;
    const FileEnds* file_ends_;
    std::uint64_t files_read_ = 0;  // and their text, by the reader, of an input taken apart
    std::uint64_t text_read_ = 0;
    OutputSink& output_;
    const LineSettings settings_;
    std::array<Chunk, ring_slots(most_workers)> slots_;
    unsigned slot_count_;
    std::array<pthread_t, most_workers + 1> threads_{};
    unsigned thread_count_ = 0;
    std::atomic<std::uint32_t> submitted_{0};  // chunks read, for the workers
    std::atomic<std::uint32_t> taken_{0};      // chunks a worker took
    std::atomic<std::uint32_t> freed_{0};      // chunks written and their slots free, for the reader
    std::uint32_t next_to_write_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> running_{0};
    int join_error_ = 0;
    bool started_ = false;
};

std::size_t count_lines(std::string_view lines) noexcept {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// Writes a chunk's lines after those before it, converting here what did
// not fit its buffer; false after a failed write, with the marks of the
// records whose lines the sequential pass would have counted by then.
bool write_chunk(Chunk& chunk, OutputSink& output, Progress& progress, const LineSettings& settings) {
    ConvertedRun run = chunk.run;
    std::size_t consumed = 0;
    for (;;) {
        const std::string_view lines(chunk.output.get(), static_cast<std::size_t>(run.out - chunk.output.get()));
        const std::size_t taken = output.put_lines(lines, clf_line_room(settings));
        if (output.failed()) {
            progress.add(count_lines(lines.substr(0, taken)));
            return false;
        }
        progress.add(run.records);
        consumed += run.consumed;
        if (consumed >= chunk.length || run.consumed == 0) return true;
        output.keep_held();  // the buffer is converted into again
        run = convert_run(chunk.text().substr(consumed), chunk.input_ends, chunk.output.get(), chunk.output_end,
                          settings);
    }
}

Outcome write_in_order(Pipeline& pipeline, InputStream& input, OutputSink& output, Progress& progress,
                       const LineSettings& settings, const FileEnds* file_ends) {
    for (;;) {
        if (interrupt_signal() != 0) return Outcome::interrupted;
        Chunk& chunk = pipeline.next_to_write();
        if (!write_chunk(chunk, output, progress, settings)) return Outcome::write_failed;
        if (chunk.file_ends && !file_ends->file_ended(file_ends->context, chunk.file_time)) {
            return Outcome::write_failed;
        }
        switch (chunk.reading) {
        case BlockRead::read: break;
        case BlockRead::ended: return Outcome::converted;
        case BlockRead::failed: input.record_read_error(chunk.read_error); return Outcome::read_failed;
        case BlockRead::interrupted: return Outcome::interrupted;
        }
        pipeline.chunk_written();
    }
}

}  // namespace

Parallelism default_parallelism() noexcept {
    const unsigned count = cpus_to_run_on();
    return {count > 1 ? std::min(count, most_workers) : 0, default_chunk_size};
}

std::optional<ParallelEnd> convert_records_in_parallel(InputStream& input, OutputSink& output, Progress& progress,
                                                       Parallelism parallelism, const LineSettings& settings,
                                                       const FileEnds* file_ends) {
    if (parallelism.workers == 0 || parallelism.chunk_size == 0) return std::nullopt;
    Pipeline pipeline(input.source(), output, parallelism, settings, file_ends);
    if (!pipeline.started()) return std::nullopt;
    const Outcome outcome = write_in_order(pipeline, input, output, progress, settings, file_ends);
    const int join_error = pipeline.finish();
    return ParallelEnd{outcome, join_error == 0 ? Failure() : Failure::of_errno(join_error)};
}

}  // namespace plovex
