#include "compressed_members.hpp"

#include <csignal>
#include <cstring>
#include <new>
#include <sched.h>

#include "interrupt.hpp"

namespace plovex {

unsigned default_compression_workers() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
    const auto count = static_cast<unsigned>(CPU_COUNT(&cpus));
    return count > 1 ? count : 0;
}

// Two members for each worker, so that none waits while the oldest is
// written; two with no worker, the one compressed and the one written.
CompressedMembers::CompressedMembers(MakeCodec make, unsigned workers, std::size_t block_size)
        : make_(make), slots_(workers == 0 ? 2 : 2 * std::size_t{workers}) {
    const std::unique_ptr<MemberCodec> sizing = make_();
    if (sizing == nullptr) return;
    const std::size_t packed_size = sizing->bound(block_size);
    for (Member& member : slots_) {
        member.text = allocate(block_size);
        member.packed = allocate(packed_size);
        if (member.text == nullptr || member.packed == nullptr) return;
    }
    if (workers == 0) {
        own_codec_ = make_();
        ready_ = own_codec_ != nullptr;
        return;
    }
    // The workers leave the stop signals to the thread that writes.
    const sigset_t stop_signals = stop_signal_set();
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, &previous) != 0) return;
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
    work_done_.wait(held, [&] { return codecs_made_ == threads_.size(); });
    ready_ = threads_.size() == workers && codecs_missing_ == 0;
}

CompressedMembers::~CompressedMembers() {
    {
        const std::lock_guard<std::mutex> held(lock_);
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

void CompressedMembers::give(const iovec* parts, int count) {
    Member& member = slot(given_);
    member.text_length = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(member.text.get() + member.text_length, parts[i].iov_base, parts[i].iov_len);
        member.text_length += parts[i].iov_len;
    }
    if (own_codec_ != nullptr) {
        compress(*own_codec_, member);
        member.done = true;
        ++given_;
        return;
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        member.done = false;
        ++given_;
    }
    work_given_.notify_one();
}

const CompressedMembers::Member* CompressedMembers::oldest(bool wait) {
    if (returned_ == given_) return nullptr;
    Member& member = slot(returned_);
    std::unique_lock<std::mutex> held(lock_);
    if (wait) work_done_.wait(held, [&] { return member.done; });
    return member.done ? &member : nullptr;
}

}  // namespace plovex
