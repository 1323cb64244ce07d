#pragma once
// The files of a tar or zip archive that stands in its own file, read
// oldest first: a first look, from header to header, takes the time of
// each file's first record that has one (the rest of its data passed over:
// by a seek in a tar), then the archive's bytes are read file by file in
// the order of those times, each file's headers and data where they stand,
// as one archive of them in that order (a zip's central directory last).
// Files without a time come first, and files of one time in archive order;
// a file's records are read as they stand. What --time-order makes of any
// other archive with a scratch file, this one does in place.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/byte_source.hpp"
#include "input/chosen_source.hpp"
#include "input/file_bytes.hpp"
#include "input/zip_check.hpp"

namespace plovex {

// The files of the tar archive that starts `looked_at` bytes before where
// `file` stands (a seekable regular file), inside `depth` - 1 archives, each told by `choose`, as
// one text in time order. Damage in a compressed file's data ends the
// reading there, as in archive order: the files before it in time order,
// then its whole records. Nothing, `failure` unset, when the archive is not
// one that can be read so: a file in it is an archive (whose files are
// ordered among the others'), or the first look met damage or a failed
// read, which reading it in its own order says. The file is then left
// where it stood. `failure` on no memory, or EINTR for a stop signal.
std::unique_ptr<ByteSource> tar_files_by_time(FileBytes& file, std::size_t looked_at, unsigned depth,
                                              ChooseEntrySource choose, Failure& failure);

// The same for the files of the zip archive of `file`, whose end record
// `end` found, when its central directory lists them in the order they
// stand; damage in a file's data ends the reading as in a compressed log
// of a tar.
std::unique_ptr<ByteSource> zip_files_by_time(FileBytes& file, const ZipEnd& end, unsigned depth,
                                              ChooseEntrySource choose, Failure& failure);

}  // namespace plovex
