#include "formats/member_workers.hpp"

#include <algorithm>
#include <new>

#include "platform/os.hpp"

namespace plovex {

MemberWorkers::MemberWorkers(MakeDecoder make, unsigned workers, std::size_t slots, std::size_t member_room,
                             std::size_t text_room)
        : make_(make), member_room_(member_room), text_room_(text_room) {
    if (workers == 0) return;
    const std::size_t wanted = slots;
    slots_.reset(new (std::nothrow) Slot[wanted]);
    if (slots_ == nullptr) return;
    for (; slot_count_ < wanted; ++slot_count_) {
        Slot& made = slots_[slot_count_];
        made.member = allocate(member_room);
        made.text = allocate(text_room);
        if (made.member == nullptr || made.text == nullptr) break;
    }
    if (slot_count_ < 2) return;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, slot_count_ - 1));
    try {
        threads_.reserve(workers);
    } catch (const std::bad_alloc&) {
        return;
    }
    {
        // The workers leave the stop requests to the thread that reads.
        const StopRequestsLeft left;
        if (!left.left()) return;
        for (unsigned i = 0; i < workers; ++i) {
            pthread_t thread{};
            if (system_calls.start_thread(&thread, nullptr, run_worker, this) != 0) break;
            threads_.push_back(thread);
        }
    }
    // Every worker has made its decoder, or said it could not, before the
    // members are given; one without a decoder has ended.
    for (std::uint32_t made = decoders_made_.load(std::memory_order_acquire); made != threads_.size();
         made = decoders_made_.load(std::memory_order_acquire)) {
        wait_while(decoders_made_, made);
    }
    if (decoders_missing_.load(std::memory_order_relaxed) == threads_.size()) stop_workers();
}

MemberWorkers::~MemberWorkers() { stop_workers(); }

// A worker that sees work_signals_ moved by the stop sees stopping_ set.
void MemberWorkers::stop_workers() noexcept {
    stopping_.store(true);
    work_signals_.fetch_add(1);
    wake_all(work_signals_);
    for (const pthread_t thread : threads_) (void)system_calls.join_thread(thread, nullptr);
    threads_.clear();
}

void* MemberWorkers::run_worker(void* workers) noexcept {
    auto& self = *static_cast<MemberWorkers*>(workers);
    const std::unique_ptr<MemberDecoder> decoder = self.make_();
    if (decoder == nullptr) self.decoders_missing_.fetch_add(1, std::memory_order_relaxed);
    self.decoders_made_.fetch_add(1, std::memory_order_release);
    wake_all(self.decoders_made_);
    if (decoder != nullptr) self.work(*decoder);
    return nullptr;
}

void MemberWorkers::work(MemberDecoder& decoder) {
    for (;;) {
        const std::uint32_t signals = work_signals_.load(std::memory_order_acquire);
        std::uint32_t taken = taken_.load(std::memory_order_acquire);
        const std::uint32_t given = given_.load(std::memory_order_acquire);
        if (stopping_.load()) return;
        if (taken == given) {
            wait_while(work_signals_, signals);
            continue;
        }
        if (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
        Slot& member = slot(taken);
        decode(decoder, member);
        member.done.store(taken + 1, std::memory_order_release);
        wake_all(member.done);
    }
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
        if (step != MemberDecoder::Step::more || (consumed == 0 && produced == 0)) return;
    }
}

MemberWorkers::Slot* MemberWorkers::next_free() noexcept {
    if (given() == slot_count_) return nullptr;
    return &slot(given_.load(std::memory_order_relaxed));
}

void MemberWorkers::give() noexcept {
    given_.store(given_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // One member wakes one worker: a worker awake takes every member there
    // is before it waits.
    work_signals_.fetch_add(1, std::memory_order_release);
    wake_one(work_signals_);
}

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
