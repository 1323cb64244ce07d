#pragma once
// compress (.Z, LZW) and zip, read with libarchive, which is loaded only for
// them. A zip is read only when it holds exactly one file: that file is the
// log.

#include <cstddef>
#include <memory>

#include "byte_source.hpp"
#include "file_bytes.hpp"

namespace plovex {

// The text of the compress data that `file` holds. `error` is set when
// there is none (errno; EINVAL for a refusal, whose reason `refusal` holds:
// libarchive cannot be loaded, or the data cannot be read).
std::unique_ptr<ByteSource> compress_source(FileBytes& file, int& error, char* refusal, std::size_t refusal_size);

// The one file of the zip archive that `file` holds, with `error` set as
// for compress_source() when there is none.
// A seekable zip is counted from its central directory before anything is
// read; a zip from a pipe is found to hold a second file only behind the
// first.
std::unique_ptr<ByteSource> zip_source(FileBytes& file, int& error, char* refusal, std::size_t refusal_size);

}  // namespace plovex
