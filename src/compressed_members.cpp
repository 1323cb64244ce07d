/*
 * Cuts text into members at line ends and compresses them, on worker threads or, without workers,
 * inside give(). The members pass through a fixed set of slots: give() fills the one at given_, a
 * worker takes the one at taken_, and oldest() looks at the one at returned_, so they come out in
 * the order given however the workers finish. lock_ guards the hand-over, not the compressing.
 * give() and oldest() must stay on one thread, since they read given_ without the lock, and give()
 * waits for nothing: its slot must already be free.
 */
#include "compressed_members.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <utility>

#include "interrupt.hpp"

namespace plovex {

unsigned default_compression_workers() noexcept {
    // With one CPU a worker would only compete with the writing thread, so 0 makes give() compress
    // by itself.
    const unsigned count = cpus_to_run_on();
    return count > 1 ? count : 0;
}

// A member for each worker, the one written and the one given: more make
// it no faster, only larger (measured: see BENCHMARKS.md).
CompressedMembers::CompressedMembers(MakeCodec make, unsigned workers, std::size_t member_size,
                                     std::size_t line_room)
        : make_(make), member_size_(member_size), capacity_(member_size + line_room), slots_(workers + 2) {
    // The first codec sizes the buffers, and compresses here when no worker does.
    std::unique_ptr<MemberCodec> sizing = make_();
    if (sizing == nullptr) return;
    // Sized for capacity_, not member_size_, because a member's last line may run past
    // member_size_.
    const std::size_t packed_size = sizing->bound(capacity_);
    empty_member_ = allocate(sizing->bound(0));
    if (empty_member_ == nullptr) return;
    empty_member_length_ = sizing->compress("", 0, empty_member_.get());
    if (empty_member_length_ == 0) return;
    for (Member& member : slots_) {
        member.text = allocate(capacity_);
        member.packed = allocate(packed_size);
        if (member.text == nullptr || member.packed == nullptr) return;
    }
    if (workers == 0) {
        own_codec_ = std::move(sizing);
        ready_ = true;
        return;
    }
    // The workers leave the stop signals to the thread that writes.
    const sigset_t stop_signals = stop_signal_set();
    sigset_t previous;
    // A new thread inherits the mask of its creator, so the signals must be blocked before the
    // first start and restored after the last.
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, &previous) != 0) return;
    // Reserved first, so that push_back cannot throw and leave a started thread that nobody joins.
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        pthread_t thread{};
        if (system_calls.start_thread(&thread, nullptr, run_worker, this) != 0) break;
        threads_.push_back(thread);
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // cannot fail: the set is the one it gave
    // Every worker has made its codec, or said it could not, before the run
    // relies on them.
    std::unique_lock<std::mutex> held(lock_);
    // Waits for the threads that did start, not for workers: after a failed start that count would
    // never be reached.
    work_done_.wait(held, [&] { return codecs_made_ == threads_.size(); });
    ready_ = threads_.size() == workers && codecs_missing_ == 0;
}

CompressedMembers::~CompressedMembers() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Set under the lock, or a worker between its test and its wait would miss the wake-up and
        // the join would hang. Members not yet taken are dropped.
        stopping_ = true;
    }
    work_given_.notify_all();
    for (const pthread_t thread : threads_) (void)system_calls.join_thread(thread, nullptr);
}

void* CompressedMembers::run_worker(void* members) noexcept {
    auto& self = *static_cast<CompressedMembers*>(members);
    const std::unique_ptr<MemberCodec> codec = self.make_();
    {
        const std::lock_guard<std::mutex> held(self.lock_);
        if (codec == nullptr) ++self.codecs_missing_;
        // Counted without a codec too, since the constructor waits for every started thread.
        ++self.codecs_made_;
    }
    self.work_done_.notify_all();
    if (codec != nullptr) self.work(*codec);
    return nullptr;
}

void CompressedMembers::work(MemberCodec& codec) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        work_given_.wait(held, [&] { return stopping_ || taken_ < given_; });
        if (stopping_) return;
        // Taken under the lock, so no two workers get the same member. Its text was complete
        // before given_ counted it and can be read unlocked.
        Member& member = slot(taken_++);
        held.unlock();
        compress(codec, member);
        held.lock();
        member.done = true;
        work_done_.notify_all();
    }
}

void CompressedMembers::compress(MemberCodec& codec, Member& member) noexcept {
    member.packed_length = codec.compress(member.text.get(), member.text_length, member.packed.get());
}

bool CompressedMembers::give(iovec*& parts, int& count) {
    Member& member = slot(given_);
    member.text_length = 0;
    bool member_ends = false;
    while (count > 0 && !member_ends) {
        const char* const lines = static_cast<const char*>(parts->iov_base);
        std::size_t take = parts->iov_len;
        // With member_size_ 100 and capacity_ 120, 90 bytes held and a part of 50: the search
        // starts at index 9, the first where a line end brings the member to 100, and covers the
        // 30 bytes of room. A line end at index 14 makes take 15 and the member 105 bytes long.
        // With none in a part that fits, the part is taken whole and the search goes on in the
        // next.
        if (member.text_length + take > member_size_) {
            // The line that reaches member_size_ is the member's last; a
            // line longer than line_room (none is) would be cut at capacity_.
            const std::size_t from = member.text_length < member_size_ ? member_size_ - member.text_length - 1 : 0;
            const std::size_t room = capacity_ - member.text_length;
            const std::size_t looked = std::min(take, room);
            const void* const lf = from < looked ? std::memchr(lines + from, '\n', looked - from) : nullptr;
            if (lf != nullptr || take > room) {
                take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - lines) : room;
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
    if (own_codec_ != nullptr) {
        compress(*own_codec_, member);
        member.done = true;
        ++given_;
        return count > 0;
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Cleared before given_ counts the slot: it may still be true from the slot's earlier
        // member, which oldest() would take for finished.
        member.done = false;
        ++given_;
    }
    work_given_.notify_one();
    return count > 0;
}

const CompressedMembers::Member* CompressedMembers::oldest(bool wait) {
    if (returned_ == given_) return nullptr;
    Member& member = slot(returned_);
    std::unique_lock<std::mutex> held(lock_);
    if (wait) work_done_.wait(held, [&] { return member.done; });
    // Without wait, nullptr means either no member or one still being compressed. A finished
    // member can be read after the lock is released, as its worker no longer touches it.
    return member.done ? &member : nullptr;
}

}  // namespace plovex
