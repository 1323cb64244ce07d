#pragma once
// gzip (RFC 1952): read with ISA-L where the target has it, else zlib, and
// checked against each member's CRC and length; written with libdeflate,
// one member a block of lines.

#include <memory>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

// A decoder of gzip members, or nothing when there is no memory for one.
std::unique_ptr<MemberDecoder> gzip_decoder();

std::unique_ptr<MemberCodec> gzip_codec();

}  // namespace plovex
