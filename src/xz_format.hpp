#pragma once
// xz, with liblzma: every stream in turn; written one
// stream a block of lines.

#include <memory>

#include "byte_source.hpp"
#include "member_codec.hpp"

namespace plovex {

std::unique_ptr<ByteSource> xz_source(ByteSource& file);
std::unique_ptr<MemberCodec> xz_codec();

}  // namespace plovex
