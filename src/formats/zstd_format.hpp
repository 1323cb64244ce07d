#pragma once
// Zstandard (RFC 8878), with libzstd: read frame by frame, each checked
// against its checksum where it has one; written one frame a block of
// lines, each with its checksum.

#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> zstd_decoder();

std::unique_ptr<MemberCodec> zstd_codec();

// The most bytes of a frame's header, which zstd_frame_text_size() reads.
inline constexpr std::size_t zstd_frame_header_size = 18;

// The size of the text of the frame that `first_bytes` starts, as its
// header tells it (zstd writes it when it knows it), or 0.
std::uint64_t zstd_frame_text_size(std::string_view first_bytes) noexcept;

}  // namespace plovex
