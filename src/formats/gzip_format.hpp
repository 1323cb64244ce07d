#pragma once
// gzip (RFC 1952): read with ISA-L where the target has it, else zlib, and
// checked against each member's CRC and length; written with libdeflate,
// one member a block of lines.

#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

// A decoder of gzip members, one at a time and in order, or nothing when
// there is no memory for one.
std::unique_ptr<MemberDecoder> gzip_member_decoder();
// The same, with the members that carry their size decoded on every core.
std::unique_ptr<MemberDecoder> gzip_decoder();

std::unique_ptr<MemberCodec> gzip_codec();

// The size of the last member's text modulo 2^32, from the last bytes of
// the file (its trailer's ISIZE).
inline constexpr std::size_t gzip_size_field = 4;
std::uint64_t gzip_member_text_size(std::string_view last_bytes) noexcept;

}  // namespace plovex
