#include "formats/gzip_sized_members.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/byte_order.hpp"
#include "formats/member_workers.hpp"
#include "platform/os.hpp"

namespace plovex {
namespace {

// A BGZF member is at most 64 KiB, and so is its text.
constexpr std::size_t most_member_bytes = std::size_t{1} << 16;
constexpr std::size_t most_text_bytes = std::size_t{1} << 16;
// More workers than this only wait for the conversion: each decodes
// several hundred MB a second.
constexpr unsigned most_workers = 16;

constexpr std::size_t gzip_fixed_header = 10;
constexpr std::size_t gzip_trailer = 8;
constexpr unsigned char gzip_extra_flag = 0x04;
constexpr unsigned char gzip_header_crc_flag = 0x02;
constexpr unsigned char gzip_reserved_flags = 0xe0;

// What the bytes at the start of a member tell of its size.
struct SizeTold {
    enum class Kind { sized, unsized, short_of_bytes } kind;
    std::size_t length = 0;  // of the whole member, when sized
};

// A member whose extra field holds "BC" of two bytes is that field's value
// and one bytes long. A header's CRC or reserved flags are left to the
// decoder of one member, which checks them; so is a text of more than
// most_text_bytes.
SizeTold size_told(const unsigned char* bytes, std::size_t length) noexcept {
    using Kind = SizeTold::Kind;
    if (length < gzip_fixed_header + 2) return {Kind::short_of_bytes};
    if (bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8) return {Kind::unsized};
    const unsigned char flags = bytes[3];
    if ((flags & gzip_extra_flag) == 0 || (flags & (gzip_header_crc_flag | gzip_reserved_flags)) != 0) {
        return {Kind::unsized};
    }
    const std::size_t extra_length = little_endian(bytes + gzip_fixed_header, 2);
    const std::size_t extra_end = gzip_fixed_header + 2 + extra_length;
    if (length < extra_end) return {Kind::short_of_bytes};
    std::size_t member_length = 0;
    for (std::size_t at = gzip_fixed_header + 2; at + 4 <= extra_end;) {
        const std::size_t field_length = little_endian(bytes + at + 2, 2);
        if (bytes[at] == 'B' && bytes[at + 1] == 'C' && field_length == 2 && at + 6 <= extra_end) {
            member_length = little_endian(bytes + at + 4, 2) + 1;
            break;
        }
        at += 4 + field_length;
    }
    if (member_length < extra_end + gzip_trailer) return {Kind::unsized};
    if (length < member_length) return {Kind::short_of_bytes};
    if (little_endian(bytes + member_length - 4, 4) > most_text_bytes) return {Kind::unsized};
    return {Kind::sized, member_length};
}

class SizedMembersDecoder final : public MemberDecoder {
public:
    SizedMembersDecoder(MakeDecoder one_member, std::unique_ptr<MemberDecoder> one) noexcept
            : make_(one_member), one_(std::move(one)) {}

    std::string_view member_name() const noexcept override { return one_->member_name(); }
    bool start() noexcept override {
        mode_ = Mode::undecided;
        given_back_length_ = 0;
        return one_->start();
    }
    void expect_text(std::uint64_t text, std::uint64_t bytes) noexcept override { one_->expect_text(text, bytes); }
    // Members that tell their size need none.
    std::size_t read_ahead_wanted(std::string_view first) const noexcept override {
        const SizeTold told = size_told(reinterpret_cast<const unsigned char*>(first.data()), first.size());
        return told.kind == SizeTold::Kind::sized ? 0 : one_->read_ahead_wanted(first);
    }
    // A run is given more before every step, to keep the workers busy.
    bool decodes_ahead() const noexcept override {
        return mode_ == Mode::run || (mode_ == Mode::one && one_->decodes_ahead());
    }
    std::string_view taken_past_end() const noexcept override {
        return mode_ == Mode::one ? one_->taken_past_end() : std::string_view{given_back_.get(), given_back_length_};
    }

    Step step(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
              std::size_t& consumed, std::size_t& produced) noexcept override {
        consumed = 0;
        produced = 0;
        if (mode_ == Mode::undecided) {
            const SizeTold told = size_told(in, in_size);
            if (told.kind == SizeTold::Kind::short_of_bytes && !input_ended && !in_order_next_) return Step::more;
            mode_ = told.kind == SizeTold::Kind::sized && !in_order_next_ && has_workers() ? Mode::run : Mode::one;
            in_order_next_ = false;
        }
        if (mode_ == Mode::one) return one_->step(in, in_size, input_ended, to, size, consumed, produced);
        return step_run(in, in_size, input_ended, to, size, consumed, produced);
    }

private:
    // undecided until the member's first bytes are seen; one: that member
    // alone, in order; run: it and the sized members after it, on workers.
    enum class Mode { undecided, one, run };

    // Made for the first run that needs them, on a process that may run on
    // more than one CPU.
    bool has_workers() noexcept {
        if (workers_ == nullptr && !workers_missing_) {
            const unsigned cpus = std::min(cpus_to_run_on(), most_workers);
            if (cpus > 1) {
                // Two members for each worker: one being decoded and one
                // waiting, while the reading thread copies and hands back.
                workers_.reset(new (std::nothrow) MemberWorkers(make_, cpus, 2 * std::size_t{cpus} + 2,
                                                                most_member_bytes, most_text_bytes));
            }
            if (workers_ != nullptr && workers_->ready()) {
                given_back_ = allocate(most_member_bytes * workers_->slots());
            }
            workers_missing_ = workers_ == nullptr || !workers_->ready() || given_back_ == nullptr;
        }
        return !workers_missing_;
    }

    // Gives the workers the sized members that `in` holds whole, while they
    // have room; hands back the oldest's text, in order. The run ends
    // before the first member that is not sized (or at the data's end),
    // once every member before it is handed back; it ends too at a member
    // that a worker could not decode whole, which is given back with the
    // members after it, to be decoded in order.
    Step step_run(const unsigned char* in, std::size_t in_size, bool input_ended, char* to, std::size_t size,
                  std::size_t& consumed, std::size_t& produced) noexcept {
        for (;;) {
            bool more_may_come = false;
            while (MemberWorkers::Slot* const slot = workers_->next_free()) {
                const SizeTold told = size_told(in + consumed, in_size - consumed);
                if (told.kind != SizeTold::Kind::sized) {
                    more_may_come = told.kind == SizeTold::Kind::short_of_bytes && !input_ended;
                    break;
                }
                std::memcpy(slot->member.get(), in + consumed, told.length);
                slot->member_length = told.length;
                workers_->give();
                consumed += told.length;
            }
            if (workers_->given() == 0) return more_may_come ? Step::more : Step::member_end;
            const bool has_room = workers_->next_free() != nullptr;
            if (!workers_->oldest_decoded() && (consumed > 0 || (more_may_come && has_room))) return Step::more;
            const MemberWorkers::Slot& oldest = workers_->decoded(0);
            if (!oldest.whole) {
                give_back();
                return Step::member_end;
            }
            const std::size_t count = std::min(size, oldest.text_length - handed_back_);
            std::memcpy(to, oldest.text.get() + handed_back_, count);
            handed_back_ += count;
            produced = count;
            if (handed_back_ == oldest.text_length) {
                handed_back_ = 0;
                workers_->returned();
            }
            if (produced > 0) return Step::more;
        }
    }

    // The members given and not handed back, oldest first, once their
    // workers are done with them; the oldest is decoded next in order.
    void give_back() noexcept {
        given_back_length_ = 0;
        for (std::uint32_t left = workers_->given(); left > 0; --left) {
            const MemberWorkers::Slot& slot = workers_->decoded(0);
            std::memcpy(given_back_.get() + given_back_length_, slot.member.get(), slot.member_length);
            given_back_length_ += slot.member_length;
            workers_->returned();
        }
        in_order_next_ = true;
    }

    MakeDecoder make_;
    std::unique_ptr<MemberDecoder> one_;
    std::unique_ptr<MemberWorkers> workers_;
    bool workers_missing_ = false;
    Mode mode_ = Mode::undecided;
    bool in_order_next_ = false;  // the member after a give-back
    std::size_t handed_back_ = 0;  // of the oldest's text
    Memory given_back_;
    std::size_t given_back_length_ = 0;
};

}  // namespace

std::unique_ptr<MemberDecoder> sized_members_decoder(MakeDecoder one_member, std::unique_ptr<MemberDecoder> in_order) {
    if (in_order == nullptr) return nullptr;
    return std::unique_ptr<MemberDecoder>(new (std::nothrow) SizedMembersDecoder(one_member, std::move(in_order)));
}

}  // namespace plovex
