#pragma once
// Zstandard (RFC 8878), with libzstd: read frame by frame, each checked
// against its checksum where it has one; written one frame a block of
// lines, each with its checksum.

#include <memory>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> zstd_decoder();

std::unique_ptr<MemberCodec> zstd_codec();

}  // namespace plovex
