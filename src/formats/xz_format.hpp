#pragma once
// xz, with liblzma: read stream by stream, each checked against its index
// and its blocks' checks; written one stream a block of lines.

#include <memory>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> xz_decoder();

std::unique_ptr<MemberCodec> xz_codec();

}  // namespace plovex
