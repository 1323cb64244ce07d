#pragma once
// The text of a compressed input: its members in turn, each told by its
// own first bytes (gzip, zstd, xz or bzip2, one after another in any
// order), decoded and checked. Between and after them, zeros are skipped,
// as gzip does; anything else is damage.

#include <cstdint>
#include <memory>

#include "formats/format_table.hpp"
#include "input/byte_source.hpp"

namespace plovex {

// The text of the compressed data that `file` gives, its first member in
// the format `first` (told from the same bytes; InputFormat::text: told
// here, as the members after it are), or nothing when there is no memory
// for it. `text_told` and `bytes_told`: how much text the file tells it
// holds and how many bytes it is, 0 for what nothing tells.
std::unique_ptr<ByteSource> compressed_source(ByteSource& file, InputFormat first, std::uint64_t text_told = 0,
                                              std::uint64_t bytes_told = 0);

}  // namespace plovex
