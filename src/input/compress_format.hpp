#pragma once
// compress (.Z, LZW), read with libarchive.

#include <cstddef>
#include <memory>

#include "input/byte_source.hpp"
#include "input/text_start.hpp"

namespace plovex {

// The text of the compress data that `file` gives, its first bytes looked
// at. `error` is set when there is none (errno; EINVAL for a refusal, whose
// reason `refusal` holds: libarchive cannot be loaded, or the data cannot
// be read).
std::unique_ptr<ByteSource> compress_source(TextStart& file, int& error, char* refusal, std::size_t refusal_size);

}  // namespace plovex
