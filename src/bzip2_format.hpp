#pragma once
// bzip2, with libbz2: every stream in turn; written one stream a block of
// lines.

#include <memory>

#include "byte_source.hpp"
#include "member_codec.hpp"

namespace plovex {

std::unique_ptr<ByteSource> bzip2_source(ByteSource& file);
std::unique_ptr<MemberCodec> bzip2_codec();

}  // namespace plovex
