#pragma once
// An output made in pieces, one for each file of the input, in a scratch
// file beside it, then joined in the order of the times of their first
// records: pieces without a time first, and pieces of one time, in the
// order they were read. A piece is whole lines, or a whole compressed file
// of them: joined, the pieces are one file of the output's format.

#include <cstdint>
#include <vector>

#include "platform/failure.hpp"

namespace plovex {

class Pieces {
public:
    // The piece of `length` bytes at `offset` of the scratch file, whose
    // first record has `time`. False when there is no memory for it.
    bool add(std::uint64_t time, std::uint64_t offset, std::uint64_t length) noexcept;

    // Pieces added as the members [offset, offset + length) of a compressed
    // file, placed in it: member i ends at byte `ends[i]`.
    void place_by_members(const std::vector<std::uint64_t>& ends) noexcept;

    // The bytes of all the pieces.
    std::uint64_t length() const noexcept { return length_; }

    // Copies the pieces of `from`, oldest first, to `to` at its offset: by
    // the file system where it can (sharing the blocks), else read and
    // written. `joined` gets the bytes of the pieces that are out whole,
    // `written` all that are out. Nothing, or why it stopped: a failed copy
    // or write, or a stop signal (EINTR). A stop signal ends the joining
    // after the piece being joined, so that even a pipe gets whole lines;
    // a second one ends it at once.
    Failure join(int from, int to, std::uint64_t& joined, std::uint64_t& written);

private:
    struct Piece {
        std::uint64_t time;
        std::uint64_t offset;
        std::uint64_t length;
    };
    std::vector<Piece> pieces_;
    std::uint64_t length_ = 0;
};

}  // namespace plovex
