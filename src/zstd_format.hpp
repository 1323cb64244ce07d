#pragma once
// Zstandard (RFC 8878), with libzstd: every frame in turn; written one
// frame a block of lines.

#include <memory>

#include "byte_source.hpp"
#include "member_codec.hpp"

namespace plovex {

std::unique_ptr<ByteSource> zstd_source(ByteSource& file);
std::unique_ptr<MemberCodec> zstd_codec();

}  // namespace plovex
