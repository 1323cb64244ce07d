#pragma once
// Whole members of a compressed input decoded on worker threads, each by a
// decoder of its own into a slot of its own, and handed back in the order
// they were given, as the compressed output's members are. A member that
// a worker could not decode whole is told as such: the thread that reads
// decodes it again in order, so that its damage is said as from one thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/member_decoder.hpp"
#include "platform/system_calls.hpp"
#include "platform/worker_team.hpp"

namespace plovex {

class MemberWorkers {
public:
    struct Slot {
        Memory member;
        std::size_t member_length = 0;
        Memory text;
        std::size_t text_length = 0;
        bool whole = false;                  // it ended where its bytes end, checked, in the room
        std::atomic<std::uint32_t> done{0};  // the slot's sequence number + 1, once decoded
    };

    // Members of at most `member_room` bytes and `text_room` of text, in
    // `slots` slots, on at most `workers` threads with decoders that `make`
    // gives: fewer when a thread, a decoder or a slot's memory is missing.
    // ready() tells whether there is one worker at least.
    MemberWorkers(MakeDecoder make, unsigned workers, std::size_t slots, std::size_t member_room,
                  std::size_t text_room);
    MemberWorkers(const MemberWorkers&) = delete;
    MemberWorkers& operator=(const MemberWorkers&) = delete;

    bool ready() const noexcept { return team_.size() > 0; }
    std::size_t member_room() const noexcept { return member_room_; }
    std::size_t text_room() const noexcept { return text_room_; }
    std::size_t slots() const noexcept { return slot_count_; }

    // The slot to copy the next member into, or nullptr while every slot
    // is given and not returned.
    Slot* next_free() noexcept;
    // The slot next_free() gave holds its member: a worker decodes it.
    void give() noexcept;
    // The members given and not yet returned.
    std::uint32_t given() const noexcept { return team_.given() - returned_; }
    // The `index`th of them, the oldest first, once decoded (waited for).
    Slot& decoded(std::uint32_t index) noexcept;
    // The oldest is done with: its slot is free again.
    void returned() noexcept { ++returned_; }
    // Whether the oldest is decoded (without waiting).
    bool oldest_decoded() const noexcept;

private:
    Slot& slot(std::uint32_t sequence) noexcept { return slots_[sequence % slot_count_]; }
    static void decode_member(void* workers, MemberDecoder& decoder, std::uint32_t sequence) noexcept;
    void decode(MemberDecoder& decoder, Slot& member) const noexcept;

    std::size_t member_room_;
    std::size_t text_room_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t slot_count_ = 0;
    std::uint32_t returned_ = 0;
    WorkerTeam<MemberDecoder> team_;  // last: its threads end before the slots go
};

}  // namespace plovex
