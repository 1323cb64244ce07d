#include "output/compressed_members.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/interrupt.hpp"
#include "text/byte_scan.hpp"

namespace plovex {

unsigned default_compression_workers() noexcept {
    const unsigned count = cpus_to_run_on();
    return count > 1 ? count : 0;
}

// A member for each worker, the one written and the one given: more make
// it no faster, only larger (measured: see BENCHMARKS.md). The workers are
// as many as fit in the format's memory limit, beside the run's own
// memory, this thread's codec and the two members.
CompressedMembers::CompressedMembers(MakeCodec make, unsigned workers, std::size_t member_size,
                                     std::size_t line_room)
        : make_(make), member_size_(member_size), capacity_(member_size + line_room), team_(make, compress_member, this) {
    // This thread's codec sizes the buffers, and compresses when no worker
    // does or one had no memory.
    own_codec_ = make_();
    if (own_codec_ == nullptr) return;
    const std::size_t packed_size = own_codec_->bound(capacity_);
    const std::size_t slot_memory = capacity_ + packed_size;
    const std::size_t fixed = run_memory + 2 * slot_memory + own_codec_->memory();
    const std::size_t limit = own_codec_->memory_limit();
    const std::size_t fitting = limit > fixed ? (limit - fixed) / (slot_memory + own_codec_->memory()) : 0;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, fitting));
    empty_member_ = allocate(own_codec_->bound(0));
    if (empty_member_ == nullptr) return;
    empty_member_length_ = own_codec_->compress("", 0, empty_member_.get());
    if (empty_member_length_ == 0) return;
    // Without memory for a worker's member, fewer workers. The threads are
    // the members' only allocation of the C++ library's.
    slots_.reset(new (std::nothrow) Member[std::size_t{workers} + 2]);
    if (slots_ == nullptr) return;
    std::size_t allocated = 0;
    for (; allocated < std::size_t{workers} + 2; ++allocated) {
        Member& member = slots_[allocated];
        member.text = allocate(capacity_);
        member.packed = allocate(packed_size);
        if (member.text == nullptr || member.packed == nullptr) break;
    }
    if (allocated < 2) return;
    slot_count_ = allocated;
    in_flight_ = allocated;
    // Without a thread, or a codec for it, fewer workers; the workers leave
    // the stop requests to the thread that writes.
    team_.start(static_cast<unsigned>(allocated - 2));
    compress_here_ = team_.size() == 0;
    ready_ = true;
}

void CompressedMembers::compress_member(void* members, MemberCodec& codec, std::uint32_t sequence) noexcept {
    auto& self = *static_cast<CompressedMembers*>(members);
    Member& member = self.slot(sequence);
    compress(codec, member);
    member.done.store(sequence + 1, std::memory_order_release);
    wake_all(member.done);
}

void CompressedMembers::compress(MemberCodec& codec, Member& member) noexcept {
    member.packed_length = codec.compress(member.text.get(), member.text_length, member.packed.get());
}

bool CompressedMembers::give(iovec*& parts, int& count) {
    const std::uint32_t sequence = team_.given();
    Member& member = slot(sequence);
    member.text_length = 0;
    bool member_ends = false;
    while (count > 0 && !member_ends) {
        const char* const lines = static_cast<const char*>(parts->iov_base);
        std::size_t take = parts->iov_len;
        if (member.text_length + take > member_size_) {
            // The line that reaches member_size_ is the member's last; a
            // line longer than line_room (none is) would be cut at capacity_.
            const std::size_t from = member.text_length < member_size_ ? member_size_ - member.text_length - 1 : 0;
            const std::size_t room = capacity_ - member.text_length;
            const std::size_t looked = std::min(take, room);
            const char* const lf = from < looked ? find_first_byte(lines + from, '\n', looked - from) : nullptr;
            if (lf != nullptr || take > room) {
                take = lf != nullptr ? static_cast<std::size_t>(lf + 1 - lines) : room;
                member_ends = true;
            }
        }
        std::memcpy(member.text.get() + member.text_length, lines, take);
        member.text_length += take;
        parts->iov_base = const_cast<char*>(lines + take);
        parts->iov_len -= take;
        if (parts->iov_len == 0) {
            ++parts;
            --count;
        }
    }
    if (compress_here_) {
        compress(*own_codec_, member);
        member.done.store(sequence + 1, std::memory_order_relaxed);
    }
    team_.give();
    return count > 0;
}

void CompressedMembers::wait_until_compressed(std::uint32_t sequence) noexcept {
    Member& member = slot(sequence);
    for (std::uint32_t done = member.done.load(std::memory_order_acquire); done != sequence + 1;
         done = member.done.load(std::memory_order_acquire)) {
        wait_while(member.done, done);
    }
}

const CompressedMembers::Member* CompressedMembers::oldest(bool wait) {
    if (returned_ == team_.given()) return nullptr;
    if (wait) wait_until_compressed(returned_);
    if (!compressed(returned_)) return nullptr;
    Member& member = slot(returned_);
    if (member.packed_length == 0) compress_again(member);
    return &member;
}

// The memory the other members' compressions took is back once they are
// done; fewer at a time leave more for each.
void CompressedMembers::compress_again(Member& member) {
    const std::uint32_t given = team_.given();
    for (std::uint32_t sequence = returned_; sequence != given; ++sequence) wait_until_compressed(sequence);
    compress(*own_codec_, member);
    in_flight_ = std::max<std::size_t>(2, in_flight_ - 1);
}

}  // namespace plovex
