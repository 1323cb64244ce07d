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
        : make_(make), member_size_(member_size), capacity_(member_size + line_room) {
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
    // Without memory for a worker's member, fewer workers. The slots and
    // the threads are the members' only allocations of the C++ library's.
    try {
        slots_.resize(std::size_t{workers} + 2);
        threads_.reserve(slots_.size() - 2);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::size_t allocated = 0;
    for (Member& member : slots_) {
        member.text = allocate(capacity_);
        member.packed = allocate(packed_size);
        if (member.text == nullptr || member.packed == nullptr) break;
        ++allocated;
    }
    if (allocated < 2) return;
    slots_.resize(allocated);
    in_flight_ = allocated;
    start_workers(static_cast<unsigned>(allocated - 2));
    compress_here_ = threads_.empty();
    ready_ = true;
}

// Without a thread, or a codec for it, fewer workers.
void CompressedMembers::start_workers(unsigned workers) {
    if (workers == 0) return;
    {
        // The workers leave the stop requests to the thread that writes.
        const StopRequestsLeft left;
        if (!left.left()) return;
        for (unsigned i = 0; i < workers; ++i) {
            pthread_t thread{};
            if (system_calls.start_thread(&thread, nullptr, run_worker, this) != 0) break;
            threads_.push_back(thread);
        }
    }
    // Every worker has made its codec, or said it could not, before the run
    // relies on them; one without a codec has ended.
    std::unique_lock<std::mutex> held(lock_);
    work_done_.wait(held, [&] { return codecs_made_ == threads_.size(); });
    if (codecs_missing_ == threads_.size()) {
        held.unlock();
        stop_workers();
    }
}

CompressedMembers::~CompressedMembers() { stop_workers(); }

void CompressedMembers::stop_workers() noexcept {
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    work_given_.notify_all();
    for (const pthread_t thread : threads_) (void)system_calls.join_thread(thread, nullptr);
    threads_.clear();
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

bool CompressedMembers::give(iovec*& parts, int& count) {
    Member& member = slot(given_);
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
        member.done = true;
        ++given_;
        return count > 0;
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        member.done = false;
        ++given_;
    }
    work_given_.notify_one();
    return count > 0;
}

const CompressedMembers::Member* CompressedMembers::oldest(bool wait) {
    if (returned_ == given_) return nullptr;
    Member& member = slot(returned_);
    {
        std::unique_lock<std::mutex> held(lock_);
        if (wait) work_done_.wait(held, [&] { return member.done; });
        if (!member.done) return nullptr;
    }
    if (member.packed_length == 0) compress_again(member);
    return &member;
}

// The memory the other members' compressions took is back once they are
// done; fewer at a time leave more for each.
void CompressedMembers::compress_again(Member& member) {
    {
        std::unique_lock<std::mutex> held(lock_);
        work_done_.wait(held, [&] {
            for (std::uint64_t sequence = returned_; sequence < given_; ++sequence) {
                if (!slot(sequence).done) return false;
            }
            return true;
        });
    }
    compress(*own_codec_, member);
    in_flight_ = std::max<std::size_t>(2, in_flight_ - 1);
}

}  // namespace plovex
