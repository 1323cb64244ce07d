#pragma once
// Deflate (RFC 1951) blocks decoded from any block's start: one core's
// share of a gzip member decoded on every core. Before a chunk's start the
// text is not known yet: a back-reference into it is kept as a mark, 256
// and the place in the 32 KiB before the chunk, filled in once the text
// before is known. Where a block starts is found by trying bits: a stored
// block's length and its complement agree, a dynamic Huffman block's
// header describes complete codes. The codes are held to zlib's rules.

#include <cstddef>
#include <cstdint>

namespace plovex {

// How far back a back-reference reaches.
inline constexpr std::size_t deflate_window = 32768;
// The bytes after the data that the decoder may load (it loads 8 at a
// time, ahead of the bits it uses); their values do not matter.
inline constexpr std::size_t deflate_padding = 16;
// The symbols past `room` that a match may write before it is cut.
inline constexpr std::size_t inflate_slack = 32;

// Bits are counted from the first byte's lowest.
struct DeflateBits {
    const unsigned char* bytes;
    std::size_t size;
};

struct Inflated {
    // stopped: a block ended at or past the stop; last_block: the stream's
    // last block ended; corrupt: bits no stream holds; input_short: the
    // data ended inside a block; room_short: a block's text did not fit.
    enum class End { stopped, last_block, corrupt, input_short, room_short };
    End end = End::corrupt;
    std::uint64_t end_bit = 0;  // after the last whole block decoded
    std::size_t produced = 0;   // the symbols of the whole blocks decoded
};

// Decodes whole blocks from bit `from` until one ends at or past bit
// `stop`, or the stream's last block ends. `out` has `reach` symbols
// before it that a back-reference may reach (at most deflate_window), and
// room for `room` + inflate_slack after it. Marked: a symbol is a byte
// below 256, else the mark that the caller put before `out` and that a
// back-reference copied.
Inflated inflate_marked(DeflateBits data, std::uint64_t from, std::uint64_t stop, std::uint16_t* out, std::size_t room,
                        std::size_t reach) noexcept;
Inflated inflate_bytes(DeflateBits data, std::uint64_t from, std::uint64_t stop, unsigned char* out, std::size_t room,
                       std::size_t reach) noexcept;

// The first bit at or after `from`, before `to`, where a stored or a
// dynamic Huffman block that is not the stream's last may start, by its
// header (a stored one's padding zeros, as every encoder writes it); `to`
// when there is none. Blocks of the fixed code are not told: their header
// proves nothing. Any block missed is only decoded in order instead.
std::uint64_t next_block_start(DeflateBits data, std::uint64_t from, std::uint64_t to) noexcept;

// Whether blocks decoded from bit `a` and from bit `b` are the same: both
// start a stored block (not the last) whose lengths are at the same byte,
// as any bit of the zeros before an empty stored block does (a flush).
bool same_stored_block(DeflateBits data, std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace plovex
