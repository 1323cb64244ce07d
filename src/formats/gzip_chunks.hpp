#pragma once
// A gzip member of much text decoded on every core. Its deflate data is
// cut into chunks; a worker decodes each from the first block that starts
// in it (the member's first from its start), the text before it not yet
// known (formats/deflate_blocks); the chunks are joined in order, each
// only where the one before it ended, and the text before fills in its
// marks. A chunk that does not join is decoded again in order; what that
// cannot decode (damage, a cut, a block too large) goes on in order with
// the library (formats/raw_inflate), so the text and the damage are the
// member's decoded in order. The CRC and the length are checked.

#include <memory>

#include "formats/member_decoder.hpp"

namespace plovex {

// Members decoded so when the input tells much text and there is more
// than one CPU, else by `one_member`'s decoder, as it does; nothing when
// there is no memory.
std::unique_ptr<MemberDecoder> chunked_gzip_decoder(MakeDecoder one_member);

}  // namespace plovex
