#pragma once
// gzip (RFC 1952): read with ISA-L where the target has it, else zlib,
// every member in turn; written with libdeflate, one member a block of
// lines.

#include <memory>

#include "byte_source.hpp"
#include "member_codec.hpp"

namespace plovex {

// The text of the gzip data that `file` gives, or nothing when there is no
// memory for it.
std::unique_ptr<ByteSource> gzip_source(ByteSource& file);

std::unique_ptr<MemberCodec> gzip_codec();

}  // namespace plovex
