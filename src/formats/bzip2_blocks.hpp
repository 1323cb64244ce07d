#pragma once
// bzip2 streams decoded on every core, any maker's: a stream is a row of
// blocks, each starting with a 48-bit mark at any bit offset and carrying
// its own CRC, and ends with a mark of its own and the CRC of its blocks'.
// The marks are found ahead of the decoding; the bits between two are
// handed to a worker as a stream of one block, whose stream CRC is the
// block's own. A run of streams one after another (as pbzip2 and plovex
// write them) is taken as one member. Every block is taken only where the
// block before it ends: a mark inside a block's data (a false start) is
// found out when that block does not decode whole, and the block is then
// decoded again to the next mark, and the next, on the reading thread. A
// block that decodes to none of them is damage, decoded in order from its
// start with the decoder that `one_stream` gives, as from one thread; so is
// every stream on one CPU.

#include <memory>

#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> bzip2_blocks_decoder(MakeDecoder one_stream);

}  // namespace plovex
