#include "formats/gzip_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <libdeflate.h>
#include <new>

#include "formats/byte_order.hpp"
#include "formats/deflate_blocks.hpp"
#include "formats/gzip_header.hpp"
#include "formats/raw_inflate.hpp"
#include "platform/os.hpp"
#include "platform/system_calls.hpp"
#include "platform/worker_team.hpp"

namespace plovex {
namespace {

// A chunk's own bytes, then the next chunk's first ones, which its last
// block may reach into (a stored block is 64 KiB at most). A member's
// first chunks are smaller, each twice the one before, so that its first
// text comes out soon; then each holds as much text as bytes_for_a_chunk()
// says, by the text that each byte has given so far (a log's gzip is a
// tenth to a fourth of it).
constexpr std::size_t chunk_bytes = std::size_t{512} << 10;
constexpr std::size_t first_chunk_bytes = std::size_t{32} << 10;
constexpr std::size_t overlap_bytes = std::size_t{128} << 10;
constexpr std::size_t chunk_capacity = chunk_bytes + overlap_bytes;
// The text a chunk's worker keeps; the rest of a chunk of more is decoded
// in order. Each chunk is taken about four times over a member, but
// holds 256 KiB of text at least.
constexpr std::size_t chunk_symbols = std::size_t{3} << 20;
constexpr std::uint64_t chunk_takes = 4;
constexpr std::uint64_t least_chunk_text = std::uint64_t{256} << 10;
// The chunks' share of the memory limit: the conversion's buffers and the
// rest of the run take the rest.
constexpr std::size_t chunks_memory = std::size_t{96} << 20;
// Less text than this goes in order: the threads would cost more than
// they win (the parallel pass's own threshold).
constexpr std::uint64_t least_text = std::uint64_t{16} << 20;
constexpr std::uint64_t least_text_per_byte = 4;
// Block starts a worker tries in a chunk before it leaves the chunk to be
// decoded in order (damage after them fails them all).
constexpr unsigned most_tries = 8;
// Chunks decoded on the reading thread one after another before the rest
// of the member goes in order with the library.
constexpr unsigned most_in_order_chunks = 2;
// On fewer CPUs than this, ISA-L's decoding in order beside the conversion
// is faster than the chunks (measured: on 4 CPUs 1.13x its time, on 8 CPUs
// 0.64x).
constexpr unsigned least_cpus = 8;
// More workers than this wait for the conversion.
constexpr unsigned most_workers = 12;
constexpr std::size_t gzip_trailer = 8;

struct Chunk {
    Memory data;     // chunk_capacity + deflate_padding bytes
    Memory symbols;  // marks for the window, then the text; its bytes in place once resolved
    std::size_t length = 0;
    std::size_t own_bytes = 0;  // before the overlap
    std::uint64_t first = 0;   // where data[0] stands in the member's deflate data
    bool known_start = false;  // the member's first, which starts its data
    bool last = false;         // the data ends in it
    // The worker's: where its blocks start (in data) and what they gave.
    std::uint64_t start_bit = 0;
    Inflated decoded;
    std::atomic<std::uint32_t> decoded_done{0};  // the chunk's sequence number + 1
    // Once joined: the text before it, then its bytes and their CRC.
    unsigned char window[deflate_window];
    std::uint32_t crc = 0;
    std::atomic<std::uint32_t> resolved_done{0};

    std::uint16_t* text() noexcept { return reinterpret_cast<std::uint16_t*>(symbols.get()) + deflate_window; }
    const char* bytes() noexcept { return reinterpret_cast<const char*>(text()); }
    DeflateBits bits() const noexcept { return {reinterpret_cast<const unsigned char*>(data.get()), length}; }
    // Its own bytes end where the next chunk's begin.
    std::size_t own_length() const noexcept { return last ? length : std::min(length, own_bytes); }
    std::size_t capacity() const noexcept { return own_bytes + overlap_bytes; }
    std::uint64_t stop_bit() const noexcept { return std::uint64_t{own_length()} * 8; }
};

constexpr std::size_t chunk_memory = sizeof(Chunk) + chunk_capacity + deflate_padding +
                                     (deflate_window + chunk_symbols + inflate_slack) * sizeof(std::uint16_t);

// A worker's decoding: from the member's start, or from the first block
// that starts in the chunk's overlap with the one before (where that one's
// last block ends) and decodes, up to the first block that ends past the
// chunk's own bytes.
void decode_chunk(Chunk& chunk) noexcept {
    const DeflateBits bits = chunk.bits();
    chunk.decoded = Inflated{};
    chunk.start_bit = 0;
    if (chunk.known_start) {
        chunk.decoded = inflate_marked(bits, 0, chunk.stop_bit(), chunk.text(), chunk_symbols, 0);
        return;
    }
    const std::uint64_t search_end = std::uint64_t{std::min(overlap_bytes, chunk.length)} * 8;
    unsigned tries = 0;
    for (std::uint64_t at = next_block_start(bits, 0, search_end); at < search_end && tries < most_tries;
         at = next_block_start(bits, at + 1, search_end), ++tries) {
        const Inflated tried = inflate_marked(bits, at, chunk.stop_bit(), chunk.text(), chunk_symbols, deflate_window);
        // A false start decodes a little, if at all, then fails; a start
        // taken falsely is found out when the chunks are joined.
        const bool taken = tried.end == Inflated::End::stopped || tried.end == Inflated::End::last_block ||
                           tried.end == Inflated::End::room_short ||
                           (tried.end == Inflated::End::input_short && chunk.last && tried.produced > 0);
        if (taken) {
            chunk.start_bit = at;
            chunk.decoded = tried;
            return;
        }
    }
}

// The symbol as a byte: a mark is 256 and its place in the window.
unsigned char resolved(std::uint16_t symbol, const unsigned char* window) noexcept {
    return symbol < 256 ? static_cast<unsigned char>(symbol) : window[symbol - 256];
}

// The chunk's text as bytes, in place of its symbols: a byte's place is
// below its symbol's, which is read first. Most symbols of a log are
// marks (text repeated from before the chunk): one table gives every
// symbol's byte without a branch.
void resolve_chunk(Chunk& chunk) noexcept {
    unsigned char byte_of[256 + deflate_window];
    for (std::size_t i = 0; i < 256; ++i) byte_of[i] = static_cast<unsigned char>(i);
    std::memcpy(byte_of + 256, chunk.window, deflate_window);
    const std::uint16_t* const text = chunk.text();
    auto* const bytes = reinterpret_cast<unsigned char*>(chunk.text());
    const std::size_t total = chunk.decoded.produced;
    for (std::size_t i = 0; i < total; ++i) bytes[i] = byte_of[text[i]];
    chunk.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, total));
}

// CRC-32 arithmetic modulo its polynomial (bit-reflected), to join the
// CRCs of two texts: that of the first times x^(8 * length of the second).
std::uint32_t multiply_modulo(std::uint32_t a, std::uint32_t b) noexcept {
    std::uint32_t product = 0;
    for (std::uint32_t bit = std::uint32_t{1} << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ 0xedb88320U : b >> 1;
    }
    return product;
}

std::uint32_t crc_joined(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) noexcept {
    std::uint32_t power = std::uint32_t{1} << 23;  // x^8: a byte
    std::uint32_t shift = std::uint32_t{1} << 31;  // x^0
    for (; second_length != 0; second_length >>= 1) {
        if ((second_length & 1) != 0) shift = multiply_modulo(shift, power);
        power = multiply_modulo(power, power);
    }
    return multiply_modulo(first, shift) ^ second;
}

struct Worker {};

std::unique_ptr<Worker> make_worker() { return std::unique_ptr<Worker>(new (std::nothrow) Worker); }

class ChunkedGzipDecoder final : public MemberDecoder {
public:
    explicit ChunkedGzipDecoder(std::unique_ptr<MemberDecoder> one) noexcept : one_(std::move(one)) {}

    std::string_view member_name() const noexcept override { return one_->member_name(); }
    bool start() noexcept override {
        mode_ = Mode::undecided;
        member_text_ = 0;
        return one_->start();
    }
    // The text the first member is taken to hold: as told, or, when only
    // its bytes are told, four times as many (a log's gzip is a fourth of
    // it or less).
    void expect_text(std::uint64_t text, std::uint64_t bytes) noexcept override {
        expected_text_ = std::max(text, bytes * least_text_per_byte);
    }
    // From a pipe, the bytes that hold enough text for the chunks: a
    // smaller member is decoded in order.
    std::size_t read_ahead_wanted(std::string_view /*first*/) const noexcept override {
        return cpus_to_run_on() >= least_cpus ? static_cast<std::size_t>(least_text / least_text_per_byte) : 0;
    }
    bool decodes_ahead() const noexcept override { return mode_ == Mode::chunks; }
    std::string_view taken_past_end() const noexcept override {
        if (mode_ != Mode::chunks) return one_->taken_past_end();
        return {pending_.get() + pending_taken_, pending_length_ - pending_taken_};
    }

    Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        if (mode_ == Mode::undecided) {
            mode_ = expected_text_ >= least_text && has_workers() && has_chunk_memory() ? Mode::chunks : Mode::one;
            if (mode_ == Mode::chunks) start_member();
        }
        const Step step = mode_ == Mode::one ? one_->step(in, in_size, input_ended, to, size, consumed, produced)
                                             : step_in_chunks(in, in_size, input_ended, to, size, consumed, produced);
        member_text_ += produced;
        // The next member is taken to hold as much text as this one: a
        // file's members are alike (plovex's own, of 1 MiB each, are
        // decoded faster in order).
        if (step == Step::member_end) expected_text_ = member_text_;
        return step;
    }

private:
    Step step_in_chunks(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
                        std::size_t& consumed, std::size_t& produced) noexcept {
        consumed = 0;
        produced = 0;
        if (phase_ == Phase::header) {
            const GzipHeader::Read read = header_.read(in, in_size, consumed);
            if (read == GzipHeader::Read::bad) return Step::corrupt;
            if (read == GzipHeader::Read::more) return Step::more;
            phase_ = Phase::chunks;
        }
        if (phase_ == Phase::chunks) fill(in, in_size, input_ended, consumed);
        while (phase_ == Phase::chunks || phase_ == Phase::in_order) {
            if (phase_ == Phase::chunks) join_decoded();
            if (handed_chunks_ != front_) {
                if (!hand_out_resolved(in_size, consumed, to, size, produced)) return Step::more;
                if (produced > 0) return Step::more;
            } else if (phase_ == Phase::in_order) {
                if (hand_out_in_order(to, size, produced)) return Step::more;
            } else if (after_front_ == After::in_order) {
                start_in_order();
            } else if (after_front_ == After::trailer) {
                start_trailer();
            } else if (front_ == given_) {
                if (!data_ended_) return Step::more;
                start_library();  // the data ended where a block did: cut
            } else if (!is_done(chunk(front_).decoded_done, front_)) {
                if (may_take_more(in_size, consumed)) return Step::more;
                wait_done(chunk(front_).decoded_done, front_);
            }
        }
        return step_in_order(in, in_size, to, size, consumed, produced);
    }

    // undecided until a member's first step; one: in order by one_;
    // chunks: on the workers.
    enum class Mode { undecided, one, chunks };
    // Of a member on the workers: its header; its chunks joined; a chunk
    // decoded on this thread; the rest of the member in order with the
    // library; its trailer.
    enum class Phase { header, chunks, in_order, library, trailer };
    // What follows the chunk joined last, once its text is out.
    enum class After { next_chunk, in_order, trailer };
    // A worker's job: a chunk decoded, or a chunk joined made bytes.
    struct Job {
        std::uint32_t chunk = 0;
        bool resolve = false;
    };

    // Made for the first member that needs them, on a process that may
    // run on least_cpus or more, with as many chunks as the memory limit
    // holds; none when fewer than three can be had.
    bool has_workers() noexcept {
        if (team_ == nullptr && !workers_missing_) {
            workers_missing_ = true;
            const unsigned on = cpus_to_run_on();
            const unsigned cpus = std::min(on, most_workers);
            const std::size_t count = std::min<std::size_t>(cpus + 2, chunks_memory / chunk_memory);
            if (on < least_cpus || count < 3 || !raw_.ready()) return false;
            chunks_.reset(new (std::nothrow) Chunk[count]);
            jobs_.reset(new (std::nothrow) Job[2 * count + 1]);
            chunk_count_ = count;
            job_count_ = 2 * count + 1;
            pending_ = allocate(count * chunk_capacity);
            ordered_ = allocate(deflate_window + chunk_symbols + inflate_slack);
            if (chunks_ == nullptr || jobs_ == nullptr || pending_ == nullptr || ordered_ == nullptr) return false;
            team_.reset(new (std::nothrow) WorkerTeam<Worker>(make_worker, work, this));
            if (team_ == nullptr) return false;
            team_->start(static_cast<unsigned>(std::min<std::size_t>(cpus, count - 1)));
            if (team_->size() == 0) {
                team_.reset();
                return false;
            }
            workers_missing_ = false;
        }
        return !workers_missing_;
    }

    // The chunks' bytes and text, taken for each member and given back once
    // its chunks are done with, so that the pages go while the conversion
    // writes its last lines, not after; false without them (the member
    // goes in order).
    bool has_chunk_memory() noexcept {
        for (std::size_t i = 0; i < chunk_count_; ++i) {
            Chunk& made = chunks_[i];
            made.data = allocate(chunk_capacity + deflate_padding);
            made.symbols = allocate((deflate_window + chunk_symbols + inflate_slack) * sizeof(std::uint16_t));
            if (made.data == nullptr || made.symbols == nullptr) {
                release_chunk_memory();
                return false;
            }
            std::memset(made.data.get() + chunk_capacity, 0, deflate_padding);
            // Marks for the window: a back-reference copies them.
            auto* const marks = reinterpret_cast<std::uint16_t*>(made.symbols.get());
            for (std::size_t mark = 0; mark < deflate_window; ++mark) marks[mark] = static_cast<std::uint16_t>(256 + mark);
        }
        return true;
    }

    // Once the workers are done with the member.
    void release_chunk_memory() noexcept {
        for (std::size_t i = 0; i < chunk_count_; ++i) {
            chunks_[i].data.reset();
            chunks_[i].symbols.reset();
        }
    }

    static void work(void* self, Worker& /*worker*/, std::uint32_t sequence) noexcept {
        auto& decoder = *static_cast<ChunkedGzipDecoder*>(self);
        const Job job = decoder.jobs_[sequence % decoder.job_count_];
        Chunk& chunk = decoder.chunk(job.chunk);
        std::atomic<std::uint32_t>& done = job.resolve ? chunk.resolved_done : chunk.decoded_done;
        if (job.resolve) {
            resolve_chunk(chunk);
        } else {
            decode_chunk(chunk);
        }
        done.store(job.chunk + 1, std::memory_order_release);
        wake_all(done);
    }

    void give(std::uint32_t chunk_sequence, bool resolve) noexcept {
        jobs_[team_->given() % job_count_] = {chunk_sequence, resolve};
        team_->give();
    }

    Chunk& chunk(std::uint32_t sequence) noexcept { return chunks_[sequence % chunk_count_]; }
    static bool is_done(const std::atomic<std::uint32_t>& done, std::uint32_t sequence) noexcept {
        return done.load(std::memory_order_acquire) == sequence + 1;
    }
    static void wait_done(const std::atomic<std::uint32_t>& done, std::uint32_t sequence) noexcept {
        for (std::uint32_t now = done.load(std::memory_order_acquire); now != sequence + 1;
             now = done.load(std::memory_order_acquire)) {
            wait_while(done, now);
        }
    }

    void start_member() noexcept {
        header_.reset();
        phase_ = Phase::header;
        after_front_ = After::next_chunk;
        member_first_ = given_ = front_ = handed_chunks_ = in_order_chunk_ = next_sequence_;
        resume_at_ = 0;
        in_order_run_ = 0;
        filling_ = false;
        data_ended_ = false;
        handed_ = 0;
        boundary_ = 0;
        text_before_front_ = 0;
        text_length_ = 0;
        crc_ = 0;
        window_size_ = 0;
        pending_length_ = pending_taken_ = 0;
        trailer_length_ = 0;
        fed_length_ = 0;
    }

    // The oldest chunk whose slot is in use: the one decoded on this thread
    // may be older than the one being handed out. The chunk before it
    // stays as it is too (a slot is taken again only past it), for the
    // trailer after its last block.
    std::uint32_t oldest_kept() const noexcept {
        const bool in_order = phase_ == Phase::in_order || after_front_ == After::in_order;
        return in_order ? std::min(handed_chunks_, in_order_chunk_) : handed_chunks_;
    }
    bool has_free_chunk() const noexcept { return given_ - oldest_kept() < chunk_count_ - 1; }
    bool may_take_more(std::size_t in_size, std::size_t consumed) const noexcept {
        return !data_ended_ && (consumed > 0 || (consumed == in_size && has_free_chunk()));
    }

    // The input copied into chunks while there is one free; a chunk goes
    // to a worker once its bytes and the overlap after them are there, or
    // the data ended in it.
    void fill(const unsigned char* in, std::size_t in_size, bool input_ended, std::size_t& consumed) noexcept {
        while (!data_ended_) {
            if (!filling_) {
                if (!has_free_chunk()) return;
                Chunk& next = chunk(given_);
                next.known_start = given_ == member_first_;
                next.last = false;
                next.length = 0;
                next.first = 0;
                next.own_bytes = first_chunk_bytes;
                if (!next.known_start) {
                    const Chunk& before = chunk(given_ - 1);
                    std::memcpy(next.data.get(), before.data.get() + before.own_bytes, overlap_bytes);
                    next.length = overlap_bytes;
                    next.first = before.first + before.own_bytes;
                    next.own_bytes = std::min({chunk_bytes, 2 * before.own_bytes, bytes_for_a_chunk()});
                }
                filling_ = true;
            }
            Chunk& filled = chunk(given_);
            const std::size_t count = std::min(in_size - consumed, filled.capacity() - filled.length);
            std::memcpy(filled.data.get() + filled.length, in + consumed, count);
            filled.length += count;
            consumed += count;
            if (filled.length < filled.capacity()) {
                if (!input_ended || consumed < in_size) return;
                filled.last = true;
                data_ended_ = true;
            }
            filling_ = false;
            give(given_++, false);
            next_sequence_ = given_;
        }
    }

    // The bytes that give the text a chunk should hold, by those joined:
    // half what a worker keeps, or less for a member of less text, whose
    // chunks are then taken again more often (fewer pages first touched).
    std::size_t bytes_for_a_chunk() const noexcept {
        if (text_before_front_ == 0) return chunk_bytes;
        // A pipe tells only that there is at least as much as was read
        // ahead: the member may hold twice what it has given.
        const std::uint64_t expected = std::max(expected_text_, 2 * text_before_front_);
        const std::uint64_t text =
            std::clamp<std::uint64_t>(expected / (chunk_takes * chunk_count_), least_chunk_text, chunk_symbols / 2);
        const std::uint64_t bytes = text * (boundary_ / 8) / text_before_front_;
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, first_chunk_bytes, chunk_bytes));
    }

    // The chunks decoded, in order, while each starts where the text
    // before it ended: the window handed on past each, and its marks
    // resolved by a worker. One that does not is decoded in order.
    void join_decoded() noexcept {
        while (after_front_ == After::next_chunk && front_ != given_ && is_done(chunk(front_).decoded_done, front_)) {
            Chunk& joined = chunk(front_);
            const std::uint64_t start = joined.first * 8 + joined.start_bit;
            const bool starts_here =
                (start == boundary_ || (boundary_ >= joined.first * 8 &&
                                        same_stored_block(joined.bits(), joined.start_bit, boundary_ - joined.first * 8))) &&
                (joined.known_start || text_before_front_ >= deflate_window);
            const bool decoded = joined.decoded.end != Inflated::End::corrupt || joined.decoded.produced > 0;
            if (!starts_here || !decoded) {
                // Blocks the worker did not find (of the fixed code) may lie
                // between: decoded in order up to its start, it joins there.
                after_front_ = After::in_order;
                in_order_chunk_ = front_;
                resume_at_ = decoded && start > boundary_ ? start : 0;
                return;
            }
            in_order_run_ = 0;
            std::memcpy(joined.window, window_, deflate_window);
            slide_window(joined);
            boundary_ = joined.first * 8 + joined.decoded.end_bit;
            text_before_front_ += joined.decoded.produced;
            give(front_, true);
            switch (joined.decoded.end) {
            case Inflated::End::stopped: break;
            case Inflated::End::last_block: after_front_ = After::trailer; break;
            default:
                after_front_ = After::in_order;
                in_order_chunk_ = front_;
                resume_at_ = 0;
                break;
            }
            ++front_;
        }
    }

    // After a chunk's symbols: the window is the last 32 KiB before the
    // next, taken before the worker resolves them in place.
    void slide_window(Chunk& joined) noexcept {
        const std::size_t total = joined.decoded.produced;
        const std::size_t taken = std::min(total, deflate_window);
        const std::size_t kept = deflate_window - taken;
        std::memmove(window_, window_ + taken, kept);
        const std::uint16_t* const text = joined.text() + total - taken;
        for (std::size_t i = 0; i < taken; ++i) window_[kept + i] = resolved(text[i], joined.window);
        window_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(text_before_front_ + total, deflate_window));
    }

    // The oldest joined chunk's bytes, once resolved: false when the step
    // should go on reading instead of waiting for them.
    bool hand_out_resolved(std::size_t in_size, std::size_t consumed, char* to, std::size_t size,
                           std::size_t& produced) noexcept {
        Chunk& oldest = chunk(handed_chunks_);
        if (!is_done(oldest.resolved_done, handed_chunks_)) {
            if (phase_ == Phase::chunks && may_take_more(in_size, consumed)) return false;
            wait_done(oldest.resolved_done, handed_chunks_);
        }
        const std::size_t total = oldest.decoded.produced;
        const std::size_t count = std::min(size, total - handed_);
        std::memcpy(to, oldest.bytes() + handed_, count);
        text_length_ += count;
        produced += count;
        handed_ += count;
        if (handed_ < total) return true;
        crc_ = crc_joined(crc_, oldest.crc, total);
        handed_ = 0;
        ++handed_chunks_;
        return true;
    }

    // Chunks that do not join one after another (a member of the fixed
    // code, which the workers do not find) go on with the library, which
    // decodes faster in order.
    void start_in_order() noexcept {
        if (++in_order_run_ > most_in_order_chunks) {
            start_library();
            return;
        }
        phase_ = Phase::in_order;
        ordered_length_ = 0;
        handed_ = 0;
    }

    // The chunk the joining stopped at, decoded on this thread from where
    // the text before it ended, with that text's last 32 KiB before it:
    // true when text was handed out.
    bool hand_out_in_order(char* to, std::size_t size, std::size_t& produced) noexcept {
        Chunk& current = chunk(in_order_chunk_);
        unsigned char* const text = reinterpret_cast<unsigned char*>(ordered_.get()) + deflate_window;
        if (handed_ == ordered_length_) {
            std::memcpy(text - window_size_, window_ + deflate_window - window_size_, window_size_);
            const std::uint64_t stop = resume_at_ != 0 ? resume_at_ - current.first * 8 : current.stop_bit();
            ordered_result_ =
                inflate_bytes(current.bits(), boundary_ - current.first * 8, stop, text, chunk_symbols, window_size_);
            ordered_length_ = ordered_result_.produced;
            handed_ = 0;
            const bool whole = ordered_result_.end == Inflated::End::stopped ||
                               ordered_result_.end == Inflated::End::last_block;
            if (ordered_length_ == 0 && !whole) {
                start_library();
                return false;
            }
        }
        const std::size_t count = std::min(size, ordered_length_ - handed_);
        std::memcpy(to, text + handed_, count);
        crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, to, count));
        text_length_ += count;
        produced += count;
        handed_ += count;
        if (handed_ < ordered_length_) return true;
        text_before_front_ += ordered_length_;
        std::memmove(window_, text + ordered_length_ - deflate_window, deflate_window);
        window_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(text_before_front_, deflate_window));
        boundary_ = current.first * 8 + ordered_result_.end_bit;
        handed_ = ordered_length_ = 0;
        if (ordered_result_.end == Inflated::End::stopped && resume_at_ != 0) {
            // Up to the worker's start: it joins there, else this thread
            // goes on to the chunk's end.
            const bool joins = boundary_ == resume_at_;
            resume_at_ = 0;
            if (joins) {
                phase_ = Phase::chunks;
                after_front_ = After::next_chunk;
                --in_order_run_;
                return count > 0;
            }
            if (boundary_ < current.first * 8 + current.stop_bit()) return count > 0;
        }
        switch (ordered_result_.end) {
        case Inflated::End::stopped:
            // The chunk is done: the joining goes on with the next.
            phase_ = Phase::chunks;
            after_front_ = After::next_chunk;
            front_ = handed_chunks_ = in_order_chunk_ + 1;
            break;
        case Inflated::End::last_block:
            front_ = handed_chunks_ = in_order_chunk_ + 1;
            start_trailer();
            break;
        case Inflated::End::room_short: break;  // the next blocks, in order
        default: start_library(); break;
        }
        return count > 0;
    }

    // The workers done; the member's bytes from byte `from` on, copied out
    // of the chunks from `oldest` on, to be read before the rest of the
    // input.
    void take_rest(std::uint64_t from, std::uint32_t oldest) noexcept {
        for (std::uint32_t sequence = front_; sequence != given_; ++sequence) {
            wait_done(chunk(sequence).decoded_done, sequence);
        }
        for (std::uint32_t sequence = handed_chunks_; sequence != front_; ++sequence) {
            wait_done(chunk(sequence).resolved_done, sequence);
        }
        const std::uint32_t end = given_ + (filling_ ? 1 : 0);
        pending_length_ = pending_taken_ = 0;
        for (std::uint32_t sequence = oldest; sequence != end; ++sequence) {
            const Chunk& piece = chunk(sequence);
            const std::size_t piece_end = sequence + 1 == end ? piece.length : piece.own_length();
            if (from >= piece.first + piece_end) continue;
            const std::size_t start = from > piece.first ? static_cast<std::size_t>(from - piece.first) : 0;
            std::memcpy(pending_.get() + pending_length_, piece.data.get() + start, piece_end - start);
            pending_length_ += piece_end - start;
            from = piece.first + piece_end;
        }
        next_sequence_ = given_;
        filling_ = false;
        data_ended_ = true;
        release_chunk_memory();
    }

    void start_library() noexcept {
        take_rest(boundary_ / 8, phase_ == Phase::in_order ? in_order_chunk_ : front_);
        raw_.start(static_cast<unsigned>(boundary_ % 8), window_ + deflate_window - window_size_, window_size_);
        phase_ = Phase::library;
    }

    void start_trailer() noexcept {
        take_rest((boundary_ + 7) / 8, front_ - 1);
        phase_ = Phase::trailer;
    }

    // The rest of the member in order: the bytes copied out of the chunks,
    // then the input.
    Step step_in_order(const unsigned char* in, std::size_t in_size, char* to, std::size_t size, std::size_t& consumed,
                       std::size_t& produced) noexcept {
        for (;;) {
            const bool from_pending = pending_taken_ < pending_length_;
            const unsigned char* const bytes =
                from_pending ? reinterpret_cast<const unsigned char*>(pending_.get()) + pending_taken_ : in + consumed;
            const std::size_t available = from_pending ? pending_length_ - pending_taken_ : in_size - consumed;
            std::size_t& taken = from_pending ? pending_taken_ : consumed;
            if (phase_ == Phase::library) {
                std::size_t used = 0;
                std::size_t made = 0;
                const RawInflate::Step step = raw_.step(bytes, available, to + produced, size - produced, used, made);
                keep_fed(bytes, used);
                crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, to + produced, made));
                text_length_ += made;
                produced += made;
                taken += used;
                if (step == RawInflate::Step::corrupt) return Step::corrupt;
                if (step == RawInflate::Step::more) {
                    if (from_pending && used > 0 && produced < size) continue;
                    return Step::more;
                }
                // The trailer starts with the bytes the library took past the
                // end (a bit buffer's worth at most).
                const std::size_t past = raw_.bytes_past_end();
                if (past > fed_length_ || past > gzip_trailer) return Step::corrupt;
                std::memcpy(trailer_, fed_ + fed_length_ - past, past);
                trailer_length_ = past;
                phase_ = Phase::trailer;
                continue;
            }
            const std::size_t count = std::min(gzip_trailer - trailer_length_, available);
            std::memcpy(trailer_ + trailer_length_, bytes, count);
            trailer_length_ += count;
            taken += count;
            if (trailer_length_ < gzip_trailer) {
                if (from_pending) continue;
                return Step::more;
            }
            const bool right = little_endian(trailer_, 4) == crc_ &&
                               little_endian(trailer_ + 4, 4) == (text_length_ & 0xffffffffU);
            return right ? Step::member_end : Step::corrupt;
        }
    }

    // The last bytes the library took, for the trailer's first ones.
    void keep_fed(const unsigned char* bytes, std::size_t count) noexcept {
        if (count >= sizeof fed_) {
            std::memcpy(fed_, bytes + count - sizeof fed_, sizeof fed_);
            fed_length_ = sizeof fed_;
            return;
        }
        const std::size_t kept = std::min(fed_length_, sizeof fed_ - count);
        std::memmove(fed_, fed_ + fed_length_ - kept, kept);
        std::memcpy(fed_ + kept, bytes, count);
        fed_length_ = kept + count;
    }

    std::unique_ptr<MemberDecoder> one_;
    std::uint64_t expected_text_ = 0;  // of the next member
    std::uint64_t member_text_ = 0;    // of the member being decoded, so far
    Mode mode_ = Mode::undecided;
    bool workers_missing_ = false;
    std::unique_ptr<Chunk[]> chunks_;
    std::size_t chunk_count_ = 0;
    std::unique_ptr<Job[]> jobs_;  // by the team's job sequence number
    std::size_t job_count_ = 0;
    std::uint32_t next_sequence_ = 0;  // the next member's first chunk
    Memory pending_;  // the member's bytes after the chunks' text, read before the input
    std::size_t pending_length_ = 0;
    std::size_t pending_taken_ = 0;
    Memory ordered_;  // the window, then a chunk's text decoded on this thread
    std::size_t ordered_length_ = 0;
    Inflated ordered_result_;
    RawInflate raw_;

    // The member being decoded. Its chunks by sequence number: given to
    // the workers, joined (the front), handed out; the text before the
    // front is known up to `boundary_`, its last 32 KiB in window_.
    GzipHeader header_;
    Phase phase_ = Phase::header;
    After after_front_ = After::next_chunk;
    std::uint32_t member_first_ = 0;
    std::uint32_t given_ = 0;
    std::uint32_t front_ = 0;
    std::uint32_t handed_chunks_ = 0;
    std::uint32_t in_order_chunk_ = 0;  // decoded on this thread
    std::uint64_t resume_at_ = 0;       // the bit where the worker's decoding of it starts, when past the front
    unsigned in_order_run_ = 0;         // chunks decoded on this thread one after another
    bool filling_ = false;              // chunk(given_) is being filled
    bool data_ended_ = false;           // no chunk comes after the last given
    std::size_t handed_ = 0;            // of the oldest's (or the ordered) text
    std::uint64_t boundary_ = 0;        // the bit of the deflate data where the front's text starts
    std::uint64_t text_before_front_ = 0;
    std::uint64_t text_length_ = 0;  // handed out
    std::uint32_t crc_ = 0;          // of the text handed out
    unsigned char window_[deflate_window]{};
    std::size_t window_size_ = 0;
    unsigned char trailer_[gzip_trailer]{};
    std::size_t trailer_length_ = 0;
    unsigned char fed_[gzip_trailer]{};
    std::size_t fed_length_ = 0;
    std::unique_ptr<WorkerTeam<Worker>> team_;  // last: its threads end before the chunks go
};

}  // namespace

std::unique_ptr<MemberDecoder> chunked_gzip_decoder(MakeDecoder one_member) {
    std::unique_ptr<MemberDecoder> one = one_member();
    if (one == nullptr) return nullptr;
    return std::unique_ptr<MemberDecoder>(new (std::nothrow) ChunkedGzipDecoder(std::move(one)));
}

}  // namespace plovex
