#pragma once
// Archives of many logs, tar (ustar, pax, GNU or v7) and zip, read with
// libarchive: the text of every regular file in them in archive order, each
// read as that file alone would be (a compressed log decoded, an archive
// inside read in its own order) and ended as an input is, so that the
// passes read one text and a record never runs across two files. A file's
// text ends at its end or its first Ctrl-Z; a last record without its LF is
// given one, unless it already ended at max_record_length characters.
// Directories, links, other entries that are not regular files and the
// __MACOSX/ entries that macOS's zip adds are passed over; a sparse file's
// holes are its zeros.
//
// Damage (a header that does not check included), and an entry that cannot
// be read, end the reading with the text before it, and a reason that names
// the entry: "..., in NAME", or "..., after NAME" between two. An archive
// whose first file cannot be reached is refused before anything is read.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/byte_source.hpp"
#include "input/file_bytes.hpp"
#include "input/chosen_source.hpp"
#include "input/text_start.hpp"
#include "input/zip_check.hpp"

namespace plovex {

// The files of the tar archive that `text` gives (the text of a plain or a
// compressed input), the archive being inside `depth` - 1 others; each file
// is read through what `choose` makes of it. `failure` when there are none:
// no memory, a failed read, or a refusal (the archive or its first file
// cannot be read).
std::unique_ptr<ByteSource> tar_source(ByteSource& text, unsigned depth, ChooseEntrySource choose, Failure& failure);

// An archive that stands in its own file, read in its own order and
// stopping at each file's end (see ByteSource), for a first look at its
// files: where each stands, and its first bytes. Places are counted from
// archive_start() in the file.
class ArchiveFiles : public ByteSource {
public:
    virtual off_t archive_start() const noexcept = 0;
    // Where the headers of the file being read begin (a long name's or
    // pax's, for tar).
    virtual std::uint64_t header_at() const noexcept = 0;
    // Where the file before ended (its data and what closes it): the place
    // of the first header after it, or of the archive's end.
    virtual std::uint64_t end_of_file_before() const noexcept = 0;
    // Once the files are all read: where what ends them begins (a tar's
    // zeros, a zip's central directory).
    virtual std::uint64_t end_of_files() const noexcept = 0;
    // Whether a file is being read that is no archive (a log, plain or
    // compressed).
    virtual bool file_is_no_archive() const noexcept = 0;
    // Leaves the rest of the file being read: next_file() goes on to the
    // next one, passing over its data.
    virtual void pass_file() noexcept = 0;
};

// The tar archive that starts at byte `start` of `file`, a seekable regular
// file, whose data is passed over by seeks; `depth`, `choose` and `failure`
// as for tar_source().
std::unique_ptr<ArchiveFiles> tar_files(FileBytes& file, off_t start, unsigned depth, ChooseEntrySource choose,
                                        Failure& failure);

// The zip archive of `file`, whose end record `end` found, read by its
// files' headers as its central directory lists them: nothing, `failure`
// unset, when the directory does not list them in the order they stand.
std::unique_ptr<ArchiveFiles> zip_files(FileBytes& file, const ZipEnd& end, unsigned depth, ChooseEntrySource choose,
                                        Failure& failure);

// The files of a zip's own headers that `text` gives, one after another,
// and then its central directory, which ends them: the bytes of a zip that
// zip_files() looked at whole, in another order, so that the headers'
// places and the directory are not held against each other again.
std::unique_ptr<ByteSource> zip_files_source(ByteSource& text, unsigned depth, ChooseEntrySource choose,
                                             Failure& failure);

// The files of the zip archive whose first bytes `start` looked at: when
// `file` is its own seekable file, whose end record `end` found, in the
// order of its central directory, or when that cannot be read (a zip cut
// short) in the order of their local headers, as from a pipe. `depth`,
// `choose` and `failure` as for tar_source().
std::unique_ptr<ByteSource> zip_source(TextStart& start, FileBytes* file, const ZipEnd& end, unsigned depth,
                                       ChooseEntrySource choose, Failure& failure);

}  // namespace plovex
