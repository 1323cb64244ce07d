#pragma once
// Archives of many logs, tar (ustar, pax or GNU) and zip, read with
// libarchive: the text of every regular file in them in archive order, each
// ended as an input is, so that the passes read one text and a record never
// runs across two files. A file's text ends at its end or its first Ctrl-Z;
// a last record without its LF is given one, unless it already ended at
// max_record_length characters. Directories, links, other entries that are
// not regular files and the __MACOSX/ entries that macOS's zip adds are
// passed over.
//
// Damage, and an entry that cannot be read, end the reading with the text
// before it, and a reason that names the entry: "..., in NAME", or
// "..., after NAME" between two. An archive whose first file cannot be
// reached is refused before anything is read.

#include <cstddef>
#include <memory>

#include "platform/byte_source.hpp"
#include "platform/file_bytes.hpp"
#include "formats/text_start.hpp"

namespace plovex {

// The files of the tar archive that `text` gives (the text of a plain or a
// compressed input). `error` is set when there are none: errno, or EINVAL
// for a refusal whose reason `refusal` holds.
std::unique_ptr<ByteSource> tar_source(ByteSource& text, int& error, char* refusal, std::size_t refusal_size);

// The files of the zip archive that `file` holds, whose first bytes `start`
// looked at: from a seekable file in the order of its central directory, or
// when that cannot be read (a zip cut short) in the order of their local
// headers, as from a pipe. `error` as for tar_source().
std::unique_ptr<ByteSource> zip_source(FileBytes& file, TextStart& start, int& error, char* refusal,
                                       std::size_t refusal_size);

}  // namespace plovex
