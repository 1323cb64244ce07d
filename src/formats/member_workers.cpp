/*
 * Decodes members side by side in a ring of slots while the caller takes the results in the order
 * it gave them. The reading thread fills the slot from next_free(), calls give(), later looks at
 * decoded() and frees the oldest with returned(). A slot's `done` number passes it back from
 * worker to reader.
 */
#include "formats/member_workers.hpp"

#include <algorithm>
#include <new>

#include "platform/os.hpp"

namespace plovex {

MemberWorkers::MemberWorkers(MakeDecoder make, unsigned workers, std::size_t slots, std::size_t member_room,
                             std::size_t text_room)
        : member_room_(member_room), text_room_(text_room), team_(make, decode_member, this) {
    if (workers == 0) return;
    slots_.reset(new (std::nothrow) Slot[slots]);
    if (slots_ == nullptr) return;
    // Only slots with both buffers are counted, so a failed allocation leaves a smaller ring.
    for (; slot_count_ < slots; ++slot_count_) {
        Slot& made = slots_[slot_count_];
        made.member = allocate(member_room);
        made.text = allocate(text_room);
        if (made.member == nullptr || made.text == nullptr) break;
    }
    if (slot_count_ < 2) return;
    team_.start(static_cast<unsigned>(std::min<std::size_t>(workers, slot_count_ - 1)));
}

void MemberWorkers::decode_member(void* workers, MemberDecoder& decoder, std::uint32_t sequence) noexcept {
    auto& self = *static_cast<MemberWorkers*>(workers);
    Slot& member = self.slot(sequence);
    self.decode(decoder, member);
    // Release order publishes the text and `whole` before the number. With 4 slots, sequence 5
    // reuses slot 1, where sequence 1 left 2, so only 6 means decoded.
    member.done.store(sequence + 1, std::memory_order_release);
    wake_all(member.done);
}

// Whole: the member ended, checked, at the last of its bytes, its text in
// the room.
void MemberWorkers::decode(MemberDecoder& decoder, Slot& member) const noexcept {
    member.whole = false;
    member.text_length = 0;
    if (!decoder.start()) return;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(member.member.get());
    std::size_t taken = 0;
    for (;;) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const MemberDecoder::Step step =
            decoder.step(bytes + taken, member.member_length - taken, true, member.text.get() + member.text_length,
                         text_room_ - member.text_length, consumed, produced);
        taken += consumed;
        member.text_length += produced;
        if (step == MemberDecoder::Step::member_end) {
            member.whole = taken == member.member_length;
            return;
        }
        // A step without progress means the bytes or the room ran out: `whole` stays false.
        if (step != MemberDecoder::Step::more || (consumed == 0 && produced == 0)) return;
    }
}

MemberWorkers::Slot* MemberWorkers::next_free() noexcept {
    // With no slots this is 0 == 0, which returns before slot() would divide by zero.
    if (given() == slot_count_) return nullptr;
    return &slot(team_.given());
}

void MemberWorkers::give() noexcept { team_.give(); }

// `index` must be below given(), or the wait is for a member no worker has.
MemberWorkers::Slot& MemberWorkers::decoded(std::uint32_t index) noexcept {
    const std::uint32_t sequence = returned_ + index;
    Slot& member = slot(sequence);
    for (std::uint32_t done = member.done.load(std::memory_order_acquire); done != sequence + 1;
         done = member.done.load(std::memory_order_acquire)) {
        wait_while(member.done, done);
    }
    return member;
}

bool MemberWorkers::oldest_decoded() const noexcept {
    return slots_[returned_ % slot_count_].done.load(std::memory_order_acquire) == returned_ + 1;
}

}  // namespace plovex
