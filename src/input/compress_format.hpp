#pragma once
// compress (.Z, LZW), read with libarchive.

#include <cstddef>
#include <memory>

#include "input/byte_source.hpp"
#include "input/text_start.hpp"

namespace plovex {

// The text of the compress data that `file` gives, its first bytes looked
// at. `failure` when there is none: no memory, a failed read, or a refusal
// (libarchive cannot be loaded, or the data cannot be read).
std::unique_ptr<ByteSource> compress_source(TextStart& file, Failure& failure);

}  // namespace plovex
