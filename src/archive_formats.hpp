#pragma once
// compress (.Z, LZW) and zip, read with libarchive. A zip is read only when
// it holds exactly one file: that file is the log.

#include <cstddef>
#include <memory>

#include "byte_source.hpp"
#include "file_bytes.hpp"

namespace plovex {

std::unique_ptr<ByteSource> compress_source(FileBytes& file);

// The one file of the zip archive that `file` holds. `error` is set (errno;
// EINVAL for a refusal, whose reason `refusal` holds) when there is none.
// A seekable zip is counted from its central directory before anything is
// read; a zip from a pipe is found to hold a second file only behind the
// first.
std::unique_ptr<ByteSource> zip_source(FileBytes& file, int& error, char* refusal, std::size_t refusal_size);

}  // namespace plovex
