#pragma once
// The members of a compressed output: the blocks of whole lines that the
// output stream flushes, cut into members of about member_size bytes at a
// line end, copied, compressed on a worker thread (or here, with none),
// and handed back in the order they were given. The blocks are the same on
// one CPU and on all, and so is each member: so is the file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/member_codec.hpp"
#include "formats/format_table.hpp"
#include "platform/system_calls.hpp"
#include "platform/worker_team.hpp"

namespace plovex {

class CompressedMembers {
public:
    struct Member {
        Memory text;
        std::size_t text_length = 0;
        Memory packed;
        std::size_t packed_length = 0;       // 0: no memory to compress it
        std::atomic<std::uint32_t> done{0};  // the member's sequence number + 1, once compressed
    };

    // Members that end at the first line end at or past `member_size` bytes
    // (lines being at most `line_room` long), compressed by codecs that
    // `make` gives, on at most `workers` threads (none: here): as many as
    // the format's memory limit holds, and fewer when memory or a thread
    // is missing for one. ready() tells whether there was memory for one
    // codec and two members; a run without them stops before it changes
    // anything.
    CompressedMembers(MakeCodec make, unsigned workers, std::size_t member_size, std::size_t line_room);
    CompressedMembers(const CompressedMembers&) = delete;
    CompressedMembers& operator=(const CompressedMembers&) = delete;

    bool ready() const noexcept { return ready_; }

    // True when a member can be given without waiting for the oldest.
    bool has_room() const noexcept { return team_.given() - returned_ < in_flight_; }
    // The threads that compress: for the tests, which report CPU counts.
    std::size_t workers() const noexcept { return team_.size(); }
    // Copies the first member's worth of the lines in `parts` (all of them,
    // or up to its line end) into the next member and starts its
    // compression; `parts` and `count` are left at what follows. True when
    // lines are left for another member.
    bool give(iovec*& parts, int& count);
    // The oldest member given and not yet returned, once compressed; nullptr
    // when there is none, or when `wait` is false and it is not done yet. A
    // member that a worker had no memory for is compressed again here once
    // the others are done, and fewer are given at a time from then on; its
    // packed_length is 0 only when there was no memory even so.
    const Member* oldest(bool wait);
    // The oldest member is written (or dropped): its slot is free again.
    void returned() noexcept { ++returned_; }
    bool any_given() const noexcept { return team_.given() > 0; }
    std::uint32_t given() const noexcept { return team_.given(); }
    // The bytes of a member of no text: a whole archive of nothing.
    std::string_view empty_member() const noexcept { return {empty_member_.get(), empty_member_length_}; }

private:
    Member& slot(std::uint32_t sequence) noexcept { return slots_[sequence % slot_count_]; }
    bool compressed(std::uint32_t sequence) noexcept {
        return slot(sequence).done.load(std::memory_order_acquire) == sequence + 1;
    }
    void wait_until_compressed(std::uint32_t sequence) noexcept;
    static void compress_member(void* members, MemberCodec& codec, std::uint32_t sequence) noexcept;
    static void compress(MemberCodec& codec, Member& member) noexcept;
    void compress_again(Member& member);

    MakeCodec make_;
    std::size_t member_size_;
    std::size_t capacity_;  // of a member's text
    std::unique_ptr<Member[]> slots_;
    std::size_t slot_count_ = 0;
    std::size_t in_flight_ = 0;  // the most members given and not returned
    Memory empty_member_;
    std::size_t empty_member_length_ = 0;
    std::unique_ptr<MemberCodec> own_codec_;  // this thread's
    bool compress_here_ = false;              // with no worker
    std::uint32_t returned_ = 0;
    bool ready_ = false;
    // The members given are the team's jobs; each is done once its `done`
    // is its sequence number + 1. Last: its threads end before the slots go.
    WorkerTeam<MemberCodec> team_;
};

// One worker for each CPU the process may run on; none when it has one.
unsigned default_compression_workers() noexcept;

// The memory of a run outside its members and codecs: its input and output
// buffers and the libraries (a run on one CPU takes 9 MiB; see
// BENCHMARKS.md).
inline constexpr std::size_t run_memory = 12 * mebibyte;

}  // namespace plovex
