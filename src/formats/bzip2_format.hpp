#pragma once
// bzip2, with libbz2: read stream by stream, each checked against its
// blocks' and its own CRC; written one stream a block of lines.

#include <memory>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

// A decoder of bzip2 streams, one at a time and in order.
std::unique_ptr<MemberDecoder> bzip2_stream_decoder();
// The same, with the blocks of the streams decoded on every core.
std::unique_ptr<MemberDecoder> bzip2_decoder();

std::unique_ptr<MemberCodec> bzip2_codec();

}  // namespace plovex
