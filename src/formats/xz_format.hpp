#pragma once
// xz, with liblzma: read stream by stream, each checked against its index
// and its blocks' checks; written one stream a block of lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "formats/member_codec.hpp"
#include "formats/member_decoder.hpp"

namespace plovex {

std::unique_ptr<MemberDecoder> xz_decoder();

std::unique_ptr<MemberCodec> xz_codec();

// The size of the text of an xz file of `file_size` bytes, every stream's,
// as their indexes at their ends tell it, read through `read_at` (bytes at
// an offset: their count, or -1); 0 when they cannot be read.
using ReadAt = ssize_t (*)(void* context, char* to, std::size_t size, std::uint64_t offset) noexcept;
std::uint64_t xz_file_text_size(std::uint64_t file_size, ReadAt read_at, void* context) noexcept;

}  // namespace plovex
