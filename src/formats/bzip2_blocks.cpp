#include "formats/bzip2_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/member_workers.hpp"
#include "platform/os.hpp"

namespace plovex {
namespace {

constexpr std::uint64_t block_mark = 0x314159265359;
constexpr std::uint64_t end_mark = 0x177245385090;
constexpr unsigned mark_bits = 48;
constexpr unsigned crc_bits = 32;
constexpr unsigned header_bits = 32;  // "BZh" and the block size's digit
// The bits a block of `level` can take: its symbols (at most one for each
// of its level * 100,000 bytes and one more) of at most 20 bits each, and
// its tables and selectors.
constexpr std::uint64_t most_block_bits(unsigned level) noexcept { return std::uint64_t{level} * 2000000 + 200000; }
// A worker's stream and text: a block of bzip2 -9 over text, as logs are
// (a few hundred KB, 900 kB of text); a larger one is decoded here.
constexpr std::size_t slot_stream_room = std::size_t{1} << 20;
constexpr std::size_t slot_text_room = (std::size_t{1} << 20) + (std::size_t{1} << 17);
// Each decodes some 40 MB of text a second: more than this only wait for
// the conversion, and each takes 3.6 MB for its block.
constexpr unsigned most_workers = 16;
// Blocks in flight beyond one a worker: one decoded slowly holds the text
// of those after it, which wait in order for it (12 more: 0.93x the time
// of 4).
constexpr std::size_t slots_past_workers = 12;
constexpr std::size_t stage_size = 65536;
// Data of less than this that holds fewer than two blocks is decoded in
// order, without the workers' threads (a tar of many small .bz2 files).
constexpr std::size_t small_data = 65536;

// For each byte, the bits k (0 to 7) at which a mark that starts at bit k
// of the byte before makes it the byte.
constexpr auto mark_second_bytes = [] {
    std::array<unsigned char, 256> table{};
    for (const std::uint64_t mark : {block_mark, end_mark}) {
        for (unsigned shift = 0; shift < 8; ++shift) table[(mark >> (32 + shift)) & 0xff] |= 1U << shift;
    }
    return table;
}();

// Bytes of a run, from its byte `base` on: its bits, and its marks.
struct TakenBits {
    const unsigned char* bytes;
    std::uint64_t base;
    std::size_t length;

    std::uint64_t data_bits() const noexcept { return 8 * (base + length); }

    // The bits of the run from `bit`, `count` of them (at most 57), when the
    // bytes hold them.
    bool bits(std::uint64_t bit, unsigned count, std::uint64_t& value) const noexcept {
        const std::uint64_t first = bit / 8;
        const std::uint64_t last = (bit + count + 7) / 8;
        if (first < base || last > base + length) return false;
        std::uint64_t word = 0;
        for (std::uint64_t at = first; at < last; ++at) word = (word << 8) | bytes[at - base];
        const unsigned extra = static_cast<unsigned>(8 * (last - first) - (bit % 8) - count);
        value = (word >> extra) & ((std::uint64_t{1} << count) - 1);
        return true;
    }

    // The first mark that starts at or after `from` and before `before`,
    // or `before` when the bytes hold none there (searched to their end);
    // `is_end` tells which mark. A mark that starts at bit k of a byte
    // makes the next byte one of 16 values: only those are looked at.
    std::uint64_t find_mark(std::uint64_t from, std::uint64_t before, bool& is_end) const noexcept {
        const std::uint64_t last = std::min(before, data_bits() >= mark_bits ? data_bits() - mark_bits + 1 : 0);
        for (std::uint64_t at = from; at < last; at = 8 * (at / 8 + 1)) {
            const std::uint64_t byte = at / 8;
            unsigned shifts = mark_second_bytes[bytes[byte + 1 - base]] & (0xffU << (at % 8));
            while (shifts != 0) {
                const std::uint64_t start = 8 * byte + static_cast<unsigned>(std::countr_zero(shifts));
                shifts &= shifts - 1;
                std::uint64_t value = 0;
                if (start >= last || !bits(start, mark_bits, value)) break;
                if (value == block_mark || value == end_mark) {
                    is_end = value == end_mark;
                    return start;
                }
            }
        }
        return before;
    }
};

// Whether all of the data, `bytes`, holds two blocks at least.
bool holds_blocks_for_workers(const unsigned char* bytes, std::size_t length) noexcept {
    const TakenBits all{bytes, 0, length};
    const std::uint64_t none = all.data_bits();
    unsigned blocks = 0;
    for (std::uint64_t at = 0; blocks < 2;) {
        bool is_end = false;
        at = all.find_mark(at, none, is_end);
        if (at == none) return false;
        if (!is_end) ++blocks;
        at += mark_bits;
    }
    return true;
}

std::uint32_t rotated_crc(std::uint32_t combined, std::uint32_t block_crc) noexcept {
    return ((combined << 1) | (combined >> 31)) ^ block_crc;
}

// A block found between two marks: the bits [start, end) of the run, in
// the stream that starts at stream_byte with block size `level`.
struct Segment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t stream_byte = 0;
    std::uint32_t crc = 0;
    unsigned level = 9;
    bool ends_stream = false;   // at the end mark, whose CRC follows it
    bool empty_stream = false;  // no block: the stream's end mark at its start
    bool in_slot = false;       // given to a worker (else too large for one)
};

class Bzip2BlocksDecoder final : public MemberDecoder {
public:
    Bzip2BlocksDecoder(MakeDecoder one_stream, std::unique_ptr<MemberDecoder> one) noexcept
            : make_(one_stream), one_(std::move(one)) {}

    std::string_view member_name() const noexcept override { return one_->member_name(); }
    bool start() noexcept override {
        mode_ = Mode::undecided;
        given_back_length_ = 0;
        return one_->start();
    }
    bool decodes_ahead() const noexcept override { return mode_ != Mode::one && mode_ != Mode::undecided; }
    std::string_view taken_past_end() const noexcept override { return {given_back_.get(), given_back_length_}; }
    std::uint64_t damaged_member_offset() const noexcept override { return damaged_stream_; }

    Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        consumed = 0;
        produced = 0;
        if (mode_ == Mode::undecided) {
            // A small file is read to its end first, to tell.
            if (!input_ended && in_size < small_data) return Step::more;
            const bool small = input_ended && !holds_blocks_for_workers(in, in_size);
            mode_ = !small && has_workers() ? Mode::run : Mode::one;
            if (mode_ == Mode::run) start_run();
        }
        if (mode_ == Mode::one) return one_->step(in, in_size, input_ended, to, size, consumed, produced);
        take(in, in_size, input_ended, consumed);
        switch (mode_) {
        case Mode::run: return step_run(to, size, consumed, produced);
        case Mode::block_in_order: return step_block_in_order(to, size, produced);
        default: return step_in_order(to, size, produced);
        }
    }

private:
    // undecided until the first step; one: the stream alone, in order; run:
    // its blocks on workers, and the streams after it; block_in_order: a
    // block that a worker could not decode, here; in_order: damage, decoded
    // in order from its block to the data's end.
    enum class Mode { undecided, one, run, block_in_order, in_order };

    bool has_workers() noexcept {
        if (workers_ == nullptr && !workers_missing_) {
            // The reading thread, which finds the marks and hands the text
            // out in order, and the conversion keep a CPU of their own (one
            // worker fewer: 0.94x the time).
            const unsigned on = cpus_to_run_on();
            const unsigned cpus = std::min(on > 2 ? on - 1 : on, most_workers);
            const std::size_t slots = std::size_t{cpus} + slots_past_workers;
            if (cpus > 1) {
                workers_.reset(new (std::nothrow)
                                   MemberWorkers(make_, cpus, slots, slot_stream_room, slot_text_room));
            }
            if (workers_ != nullptr && workers_->ready()) {
                segments_.reset(new (std::nothrow) Segment[workers_->slots()]);
                pending_room_ = workers_->slots() * slot_stream_room + most_block_bits(9) / 8 + 2 * stage_size;
                pending_ = allocate(pending_room_);
                block_ = allocate(most_block_bits(9) / 8 + 16);
                stage_ = allocate(stage_size);
            }
            workers_missing_ = workers_ == nullptr || !workers_->ready() || segments_ == nullptr ||
                               pending_ == nullptr || block_ == nullptr || stage_ == nullptr;
        }
        return !workers_missing_;
    }

    void start_run() noexcept {
        base_ = 0;
        pending_length_ = 0;
        data_end_ = false;
        next_ = 0;
        at_stream_start_ = true;
        stopped_ = Stop::no;
        first_segment_ = 0;
        handed_back_ = 0;
        combined_ = 0;
        checking_ = false;
        damaged_stream_ = 0;
    }

    TakenBits taken() const noexcept {
        return {reinterpret_cast<const unsigned char*>(pending_.get()), base_, pending_length_};
    }
    bool bits(std::uint64_t bit, unsigned count, std::uint64_t& value) const noexcept {
        return taken().bits(bit, count, value);
    }
    std::uint64_t data_bits() const noexcept { return taken().data_bits(); }
    std::uint64_t find_mark(std::uint64_t from, std::uint64_t before, bool& is_end) const noexcept {
        return taken().find_mark(from, before, is_end);
    }

    // Takes what `in` holds, as far as there is room: the bytes before the
    // oldest block still needed are dropped first.
    void take(const unsigned char* in, std::size_t in_size, bool input_ended, std::size_t& consumed) noexcept {
        std::uint64_t needed = next_;
        if (mode_ == Mode::run && workers_->given() > 0) needed = segments_[first_segment_].start;
        if (mode_ == Mode::block_in_order) needed = in_order_.start;
        if (mode_ == Mode::in_order) needed = in_order_bit_;
        if (checking_) needed = std::min(needed, check_bit_);
        const std::uint64_t drop = std::min(needed / 8, base_ + pending_length_) - base_;
        if (drop > 0 && (drop >= pending_length_ / 2 || pending_room_ - pending_length_ < in_size)) {
            std::memmove(pending_.get(), pending_.get() + drop, pending_length_ - drop);
            pending_length_ -= drop;
            base_ += drop;
        }
        const std::size_t count = std::min(in_size, pending_room_ - pending_length_);
        if (count > 0) std::memcpy(pending_.get() + pending_length_, in, count);
        pending_length_ += count;
        consumed = count;
        data_end_ = input_ended && count == in_size;
    }

    enum class Stop { no, data_end, not_a_stream };

    // Gives the workers the blocks between the marks found, while they have
    // room, as if every mark were a block's start: a false one is found out
    // when its block comes back.
    void give_blocks() noexcept {
        while (stopped_ == Stop::no) {
            MemberWorkers::Slot* const slot = workers_->next_free();
            if (slot == nullptr) return;
            if (at_stream_start_ && !start_stream()) return;
            Segment& segment = segments_[(first_segment_ + workers_->given()) % workers_->slots()];
            segment = Segment{};
            segment.start = next_;
            segment.stream_byte = stream_byte_;
            segment.level = level_;
            bool is_end = false;
            std::uint64_t value = 0;
            if (!bits(next_, mark_bits, value)) {
                if (data_end_) stopped_ = Stop::data_end;
                return;
            }
            if (value == end_mark) {
                segment.empty_stream = true;
                segment.end = next_;
                segment.ends_stream = true;
            } else {
                const std::uint64_t before = next_ + most_block_bits(level_);
                const std::uint64_t end = find_mark(next_ + mark_bits, before, is_end);
                if (end == before && data_bits() < before + mark_bits) {
                    if (data_end_) stopped_ = Stop::data_end;
                    return;  // the next mark is not taken yet
                }
                if (end == before) {
                    stopped_ = Stop::data_end;  // no mark where one must be: damage, read in order
                    return;
                }
                segment.end = end;
                segment.ends_stream = is_end;
                (void)bits(next_ + mark_bits, crc_bits, value);
                segment.crc = static_cast<std::uint32_t>(value);
                segment.in_slot = one_block_stream(segment, slot->member.get(), slot_stream_room, slot->member_length);
            }
            if (!segment.in_slot) slot->member_length = 0;
            workers_->give();
            if (segment.ends_stream) {
                at_stream_start_ = true;
                next_ = 8 * ((segment.end + mark_bits + crc_bits + 7) / 8);
            } else {
                next_ = segment.end;
            }
        }
    }

    // At a stream's first byte: "BZh", the block size, then a mark. False
    // while its bytes are not all taken; not a stream: the run ends there.
    bool start_stream() noexcept {
        std::uint64_t header = 0;
        std::uint64_t mark = 0;
        if (!bits(next_, header_bits, header) || !bits(next_ + header_bits, mark_bits, mark)) {
            if (data_end_) stopped_ = Stop::not_a_stream;
            return false;
        }
        const unsigned digit = static_cast<unsigned>(header & 0xff);
        if ((header >> 8) != 0x425a68 || digit < '1' || digit > '9' || (mark != block_mark && mark != end_mark)) {
            stopped_ = Stop::not_a_stream;
            return false;
        }
        level_ = digit - '0';
        stream_byte_ = next_ / 8;
        next_ += header_bits;
        at_stream_start_ = false;
        return true;
    }

    // The segment as a stream of one block: the header, its bits, the end
    // mark and the block's CRC as the stream's; false when it does not fit.
    bool one_block_stream(const Segment& segment, char* to, std::size_t room, std::size_t& length) const noexcept {
        const std::uint64_t count = segment.end - segment.start;
        const std::size_t bytes = static_cast<std::size_t>(4 + (count + mark_bits + crc_bits + 7) / 8);
        if (bytes > room) return false;
        auto* const out = reinterpret_cast<unsigned char*>(to);
        out[0] = 'B';
        out[1] = 'Z';
        out[2] = 'h';
        out[3] = static_cast<unsigned char>('0' + segment.level);
        const auto* const in = reinterpret_cast<const unsigned char*>(pending_.get()) + (segment.start / 8 - base_);
        const unsigned shift = static_cast<unsigned>(segment.start % 8);
        const std::size_t whole = static_cast<std::size_t>(count / 8);
        if (shift == 0) {
            std::memcpy(out + 4, in, whole);
        } else {
            for (std::size_t i = 0; i < whole; ++i) {
                out[4 + i] = static_cast<unsigned char>((in[i] << shift) | (in[i + 1] >> (8 - shift)));
            }
        }
        // The last bits of the block, the end mark and the CRC, then zeros.
        std::uint64_t tail_bits = 0;
        unsigned tail_count = static_cast<unsigned>(count % 8);
        if (tail_count > 0) {
            std::uint64_t value = 0;
            (void)bits(segment.start + 8 * whole, tail_count, value);
            tail_bits = value;
        }
        std::size_t at = 4 + whole;
        const auto put = [&](std::uint64_t value, unsigned width) {
            for (unsigned i = width; i > 0; --i) {
                tail_bits = (tail_bits << 1) | ((value >> (i - 1)) & 1);
                if (++tail_count == 8) {
                    out[at++] = static_cast<unsigned char>(tail_bits);
                    tail_bits = 0;
                    tail_count = 0;
                }
            }
        };
        put(end_mark, mark_bits);
        put(segment.crc, crc_bits);
        if (tail_count > 0) out[at++] = static_cast<unsigned char>(tail_bits << (8 - tail_count));
        length = at;
        return true;
    }

    // Hands back the oldest block's text, in order; a block that a worker
    // could not decode whole is decoded here. A stream's end checks its CRC.
    Step step_run(char* to, std::size_t size, std::size_t consumed, std::size_t& produced) noexcept {
        for (;;) {
            if (checking_) {
                const Step checked = check_stream();
                if (checked != Step::member_end) return checked;
            }
            give_blocks();
            if (workers_->given() == 0) {
                switch (stopped_) {
                case Stop::no: return Step::more;  // for more data
                case Stop::data_end: return in_order_from(next_, stream_byte_, level_, to, size, produced);
                case Stop::not_a_stream: return end_run();
                }
            }
            const bool waiting_for_data = stopped_ == Stop::no && workers_->next_free() != nullptr;
            if (!workers_->oldest_decoded() && (consumed > 0 || waiting_for_data)) return Step::more;
            const MemberWorkers::Slot& oldest = workers_->decoded(0);
            Segment& segment = segments_[first_segment_];
            if (!segment.empty_stream && !(segment.in_slot && oldest.whole)) return resolve(segment, to, size, produced);
            const std::size_t count = segment.empty_stream ? 0 : std::min(size, oldest.text_length - handed_back_);
            if (count > 0) std::memcpy(to, oldest.text.get() + handed_back_, count);
            handed_back_ += count;
            produced = count;
            if (segment.empty_stream || handed_back_ == oldest.text_length) {
                handed_back_ = 0;
                const Segment done = segment;
                workers_->returned();
                first_segment_ = (first_segment_ + 1) % workers_->slots();
                block_done(done);
            }
            if (produced > 0) return Step::more;
        }
    }

    // The CRCs once a block's text is all handed back; the stream's, once
    // its bits are taken, before any block after it.
    void block_done(const Segment& segment) noexcept {
        if (!segment.empty_stream) combined_ = rotated_crc(combined_, segment.crc);
        if (!segment.ends_stream) return;
        checking_ = true;
        check_bit_ = segment.end + mark_bits;
        check_stream_byte_ = segment.stream_byte;
    }
    // Step::more while the stream's CRC is not all taken (a cut there, at
    // the data's end), Step::corrupt when it is not its blocks'.
    Step check_stream() noexcept {
        std::uint64_t stored = 0;
        if (!bits(check_bit_, crc_bits, stored)) return Step::more;
        checking_ = false;
        const bool whole = stored == combined_;
        combined_ = 0;
        if (whole) return Step::member_end;
        damaged_stream_ = check_stream_byte_;
        return Step::corrupt;
    }

    // The run ends before bytes that are not a stream: they are given back.
    Step end_run() noexcept {
        const std::uint64_t from = next_ / 8;
        given_back_length_ = static_cast<std::size_t>(base_ + pending_length_ - from);
        if (given_back_length_ > 0) {
            given_back_ = allocate(given_back_length_);
            if (given_back_ == nullptr) {
                given_back_length_ = 0;
                return Step::corrupt;
            }
            std::memcpy(given_back_.get(), pending_.get() + (from - base_), given_back_length_);
        }
        return Step::member_end;
    }

    // Every block given is dropped, once its worker is done with it.
    void drop_given() noexcept {
        for (std::uint32_t left = workers_->given(); left > 0; --left) {
            (void)workers_->decoded(0);
            workers_->returned();
        }
        first_segment_ = 0;
        handed_back_ = 0;
    }

    // The block that starts the oldest segment ends at the first mark
    // after it where it decodes whole, within what a block can take: it is
    // then decoded here, into the text handed back; with no such mark, the
    // data from it is damage, decoded in order. The marks are looked for
    // once the data to the farthest one is taken, or all of it.
    Step resolve(Segment& segment, char* to, std::size_t size, std::size_t& produced) noexcept {
        const std::uint64_t before = segment.start + most_block_bits(segment.level);
        if (!data_end_ && data_bits() < before + mark_bits + crc_bits) return Step::more;
        Segment candidate = segment;
        candidate.in_slot = false;
        bool found = false;
        for (std::uint64_t from = segment.start + mark_bits; !found;) {
            bool is_end = false;
            const std::uint64_t end = find_mark(from, before, is_end);
            if (end == before) break;
            candidate.end = end;
            candidate.ends_stream = is_end;
            found = one_block_stream(candidate, block_.get(), most_block_bits(9) / 8 + 16, block_length_) &&
                    decodes_whole(block_.get(), block_length_);
            from = end + 1;
        }
        const Segment start = segment;
        drop_given();
        if (!found) return in_order_from(start.start, start.stream_byte, start.level, to, size, produced);
        in_order_ = candidate;
        block_fed_ = 0;
        if (!one_->start()) return Step::corrupt;
        mode_ = Mode::block_in_order;
        return step_block_in_order(to, size, produced);
    }

    // Whether a stream decodes whole, its text dropped.
    bool decodes_whole(const char* stream, std::size_t length) noexcept {
        if (!one_->start()) return false;
        char scratch[16384];
        std::size_t taken = 0;
        for (;;) {
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const Step step = one_->step(reinterpret_cast<const unsigned char*>(stream) + taken, length - taken, true,
                                         scratch, sizeof scratch, consumed, produced);
            taken += consumed;
            if (step == Step::member_end) return taken == length;
            if (step != Step::more || (consumed == 0 && produced == 0)) return false;
        }
    }

    Step step_block_in_order(char* to, std::size_t size, std::size_t& produced) noexcept {
        std::size_t consumed = 0;
        const Step step =
            one_->step(reinterpret_cast<const unsigned char*>(block_.get()) + block_fed_, block_length_ - block_fed_,
                       true, to, size, consumed, produced);
        block_fed_ += consumed;
        if (step != Step::member_end) {
            if (step == Step::more) return Step::more;
            damaged_stream_ = in_order_.stream_byte;
            return Step::corrupt;  // it decoded whole a moment ago
        }
        block_done(in_order_);
        mode_ = Mode::run;
        stopped_ = Stop::no;
        at_stream_start_ = in_order_.ends_stream;
        stream_byte_ = in_order_.stream_byte;
        level_ = in_order_.level;
        next_ = in_order_.ends_stream ? 8 * ((in_order_.end + mark_bits + crc_bits + 7) / 8) : in_order_.end;
        return Step::more;
    }

    // Damage, or the data's end before a stream's: the stream's data from
    // the block at `bit` on, to the decoder of one stream, whose state at a
    // block's start is a fresh one's: it fails where one thread fails, as
    // one thread does. The data's bytes are given as they are, to their
    // last bit, behind the stream's header and a block of a few bytes of
    // text (dropped) whose length puts the block at `bit` where it was in
    // its byte.
    Step in_order_from(std::uint64_t bit, std::uint64_t stream_byte, unsigned level, char* to, std::size_t size,
                       std::size_t& produced) noexcept {
        drop_given();
        if (!one_->start()) return Step::corrupt;
        mode_ = Mode::in_order;
        damaged_stream_ = stream_byte;
        auto* const stage = reinterpret_cast<unsigned char*>(stage_.get());
        stage[0] = 'B';
        stage[1] = 'Z';
        stage[2] = 'h';
        stage[3] = static_cast<unsigned char>('0' + level);
        stage_begin_ = 0;
        stage_end_ = 4;
        skipped_text_ = 0;
        in_order_bit_ = bit;
        if (bit % 8 != 0) {
            const AligningBlock* const aligning = aligning_block(static_cast<unsigned>(bit % 8));
            if (aligning == nullptr) return Step::corrupt;
            const std::size_t whole = aligning->bits / 8;
            std::memcpy(stage + 4, aligning->bytes, whole);
            std::uint64_t first = 0;
            (void)bits(bit, static_cast<unsigned>(8 - bit % 8), first);
            stage[4 + whole] = static_cast<unsigned char>(aligning->bytes[whole] | first);
            stage_end_ = 4 + whole + 1;
            skipped_text_ = aligning->text_length;
            in_order_bit_ = 8 * (bit / 8 + 1);
        }
        return step_in_order(to, size, produced);
    }

    Step step_in_order(char* to, std::size_t size, std::size_t& produced) noexcept {
        for (;;) {
            // The stage is topped up with the bytes the data holds.
            if (stage_begin_ > 0 && stage_end_ - stage_begin_ < stage_size / 2) {
                std::memmove(stage_.get(), stage_.get() + stage_begin_, stage_end_ - stage_begin_);
                stage_end_ -= stage_begin_;
                stage_begin_ = 0;
            }
            const std::uint64_t from = in_order_bit_ / 8;
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(stage_size - stage_end_, base_ + pending_length_ - from));
            std::memcpy(stage_.get() + stage_end_, pending_.get() + (from - base_), count);
            stage_end_ += count;
            in_order_bit_ += 8 * std::uint64_t{count};
            const bool fed_all = data_end_ && in_order_bit_ / 8 == base_ + pending_length_;
            std::size_t consumed = 0;
            std::size_t decoded = 0;
            const Step step = one_->step(reinterpret_cast<const unsigned char*>(stage_.get()) + stage_begin_,
                                         stage_end_ - stage_begin_, fed_all, to, size, consumed, decoded);
            stage_begin_ += consumed;
            // The aligning block's text comes first.
            const std::size_t skipped = std::min(skipped_text_, decoded);
            if (skipped > 0) std::memmove(to, to + skipped, decoded - skipped);
            skipped_text_ -= skipped;
            produced = decoded - skipped;
            if (step != Step::more) return Step::corrupt;  // a stream's end here has not the CRC of all its blocks
            if (produced > 0 || (consumed == 0 && decoded == 0)) return Step::more;
        }
    }

    // A block of a few bytes of text whose bits, from its mark, are `bits`
    // long, so many more than a whole number of bytes as asked: made once,
    // by compressing short texts until every count from 1 to 7 is found
    // (numbers alone leave some out).
    struct AligningBlock {
        unsigned char bytes[64];
        std::size_t bits;
        std::size_t text_length;
    };
    static const AligningBlock* aligning_block(unsigned extra_bits) noexcept {
        static const struct Table {
            AligningBlock blocks[8]{};
            bool found[8]{};
            Table() noexcept {
                for (unsigned number = 1; number < 10000; ++number) {
                    char text[24];
                    const int length = std::snprintf(text, sizeof text, "%u%.*s%c%c", number * 2654435761U,
                                                     static_cast<int>(number % 5), "xxxx",
                                                     static_cast<char>('A' + number % 26),
                                                     static_cast<char>('a' + number % 23));
                    char stream[128];
                    auto size = static_cast<unsigned>(sizeof stream);
                    if (BZ2_bzBuffToBuffCompress(stream, &size, text, static_cast<unsigned>(length), 1, 0, 0) != BZ_OK) {
                        continue;
                    }
                    // The block runs from bit 32 to the end mark, 80 bits
                    // (the mark and the CRC) and the padding before the end.
                    for (std::size_t padding = 0; padding < 8; ++padding) {
                        const std::size_t end = 8 * std::size_t{size} - padding - 80;
                        const std::size_t block_bits = end - header_bits;
                        if (!ends_with_end_mark(stream, end) || found[block_bits % 8] ||
                            block_bits / 8 + 1 > sizeof blocks[0].bytes) {
                            continue;
                        }
                        AligningBlock& block = blocks[block_bits % 8];
                        std::memcpy(block.bytes, stream + 4, block_bits / 8 + 1);
                        block.bytes[block_bits / 8] &= static_cast<unsigned char>(0xff00 >> (block_bits % 8));
                        block.bits = block_bits;
                        block.text_length = static_cast<std::size_t>(length);
                        found[block_bits % 8] = true;
                    }
                }
            }
        } table;
        return table.found[extra_bits] ? &table.blocks[extra_bits] : nullptr;
    }
    static bool ends_with_end_mark(const char* stream, std::size_t bit) noexcept {
        std::uint64_t value = 0;
        for (std::size_t at = bit; at < bit + mark_bits; ++at) {
            value = (value << 1) | ((static_cast<unsigned char>(stream[at / 8]) >> (7 - at % 8)) & 1);
        }
        return value == end_mark;
    }

    MakeDecoder make_;
    std::unique_ptr<MemberDecoder> one_;
    std::unique_ptr<MemberWorkers> workers_;
    bool workers_missing_ = false;
    Mode mode_ = Mode::undecided;

    // The data taken: bytes [base_, base_ + pending_length_) of the run.
    Memory pending_;
    std::size_t pending_room_ = 0;
    std::uint64_t base_ = 0;
    std::size_t pending_length_ = 0;
    bool data_end_ = false;  // the last of the data is taken

    // The blocks given, oldest first, and where the next one starts.
    std::unique_ptr<Segment[]> segments_;
    std::size_t first_segment_ = 0;
    std::size_t handed_back_ = 0;  // of the oldest's text
    std::uint64_t next_ = 0;
    bool at_stream_start_ = true;
    std::uint64_t stream_byte_ = 0;
    unsigned level_ = 9;
    Stop stopped_ = Stop::no;
    std::uint32_t combined_ = 0;  // of the stream's blocks handed back
    bool checking_ = false;       // the stream's CRC, at check_bit_
    std::uint64_t check_bit_ = 0;
    std::uint64_t check_stream_byte_ = 0;
    std::uint64_t damaged_stream_ = 0;

    // A block decoded here, as a stream of its own.
    Memory block_;
    std::size_t block_length_ = 0;
    std::size_t block_fed_ = 0;
    Segment in_order_;

    // Damage decoded in order: the data's bytes from in_order_bit_ on, behind
    // the header and the aligning block, whose text is skipped.
    Memory stage_;
    std::size_t stage_begin_ = 0;
    std::size_t stage_end_ = 0;
    std::uint64_t in_order_bit_ = 0;
    std::size_t skipped_text_ = 0;

    Memory given_back_;
    std::size_t given_back_length_ = 0;
};

}  // namespace

std::unique_ptr<MemberDecoder> bzip2_blocks_decoder(MakeDecoder one_stream) {
    std::unique_ptr<MemberDecoder> one = one_stream();
    if (one == nullptr) return nullptr;
    return std::unique_ptr<MemberDecoder>(new (std::nothrow) Bzip2BlocksDecoder(one_stream, std::move(one)));
}

}  // namespace plovex
