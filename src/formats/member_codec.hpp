#pragma once
// A compressed output is written as members (gzip) or frames (zstd, xz,
// bzip2), each of whole lines and complete by itself: concatenated, they
// are one file for every reader of the format, and a file cut after any of
// them is whole. One codec compresses on one thread.

#include <cstddef>

namespace plovex {

inline constexpr std::size_t mebibyte = std::size_t{1} << 20;

class MemberCodec {
public:
    MemberCodec() = default;
    MemberCodec(const MemberCodec&) = delete;
    MemberCodec& operator=(const MemberCodec&) = delete;
    virtual ~MemberCodec() = default;

    // The most bytes a member of `length` bytes of text can take.
    virtual std::size_t bound(std::size_t length) const noexcept = 0;
    // The memory the codec works in, for one member at a time.
    virtual std::size_t memory() const noexcept = 0;
    // The most memory a run that writes the format may take, whatever the
    // CPU count: its workers are as many as fit (see BENCHMARKS.md).
    virtual std::size_t memory_limit() const noexcept = 0;
    // Compresses text[0, length) into `to` (bound(length) bytes of room): the
    // member's size, or 0 when there was no memory for it.
    virtual std::size_t compress(const char* text, std::size_t length, char* to) noexcept = 0;
};

}  // namespace plovex
