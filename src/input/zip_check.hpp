#pragma once
// A zip read in order, by its files' own headers, is checked beside
// libarchive, which passes over any bytes that are not a header: each
// file's header must start where the file before ended, and the central
// directory must be whole and list the files that were read, at the places
// they were read from. From a pipe the directory comes last and is held
// against what was read; from a file it is read beside them, record by
// record, and says which are folders and links.

#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>

#include "input/file_bytes.hpp"
#include "input/libarchive_library.hpp"

namespace plovex {

// A zip's end record, found at the end of its file: the directory's place
// there, and the difference between that and the place its writer saw
// (the program before a self-extracting zip, unless zip -A adjusted it).
struct ZipEnd {
    enum class Kind { none, whole, piece } kind = Kind::none;  // piece: of a split zip
    off_t directory_at = 0;
    std::int64_t correction = 0;
};
ZipEnd find_zip_end(FileBytes& file);

// What the files read so far add up to, to be held against the central
// directory.
struct ZipTally {
    std::uint64_t files = 0;
    std::uint64_t name_sum = 0;    // of a hash of each file's name
    std::uint64_t offset_sum = 0;  // of each file's place
};

// Whether the file header that libarchive read, from `header_at` (where the
// file before ended) to `header_end`, stands there whole: counted into
// `tally`, its name's hash in `name_hash`, when it does, or when its bytes
// are no longer kept to tell (`name_hash` 0).
bool zip_header_in_place(const ArchiveReading& reading, std::uint64_t header_at, std::uint64_t header_end,
                         ZipTally& tally, std::uint64_t& name_hash);

// The central directory, from `at` (where the last file ended) to its end
// record, read from what `reading` reads and held against `tally`: empty
// when it is whole and lists those files; else what is wrong. A failed
// read leaves `reading.error` set.
std::string_view zip_directory_fault(ArchiveReading& reading, std::uint64_t at, const ZipTally& tally);

// One file's record in the central directory.
struct DirectoryFile {
    std::uint64_t name_hash = 0;
    std::uint64_t place = 0;  // of its header in the file
    bool regular = true;      // not a folder or a link
};

// The central directory of a zip file, read record by record in constant
// memory.
class ZipDirectory {
public:
    ZipDirectory(FileBytes& file, const ZipEnd& end) noexcept;
    ZipDirectory(const ZipDirectory&) = delete;
    ZipDirectory& operator=(const ZipDirectory&) = delete;
    ~ZipDirectory();

    // Whether the records stand in the order of the files' places, the
    // first at `first`: the files can then be read in order. False also
    // when the directory cannot be read.
    bool in_file_order(std::uint64_t& first);

    enum class Next { file, end, cut };
    // The next record, from the first after in_file_order().
    Next next(DirectoryFile& file);

    class Bytes;  // of the directory, read in turn

private:
    FileBytes& file_;
    ZipEnd end_;
    std::unique_ptr<Bytes> bytes_;
};

}  // namespace plovex
