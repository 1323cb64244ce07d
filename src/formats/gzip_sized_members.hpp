#pragma once
// gzip members that carry their size before their data (BGZF's "BC" extra
// field, as bgzip and samtools write them), decoded on every core: a run
// of them is taken as one member, each decoded whole on a worker and
// checked against its CRC and length by a decoder that `one_member` gives.
// Every other member, and every member on one CPU, is decoded by
// `in_order`, as is a member that a worker could not decode whole, so that
// damage is said as from one thread.

#include <memory>

#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> sized_members_decoder(MakeDecoder one_member, std::unique_ptr<MemberDecoder> in_order);

}  // namespace plovex
