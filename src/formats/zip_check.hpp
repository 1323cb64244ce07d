#pragma once
// A zip read in order, by its files' own headers (from a pipe, or cut
// short), is checked beside libarchive, which passes over any bytes that
// are not a header: each file's header must start where the file before
// ended, and the central directory at the end must be whole and list the
// files that were read, at the places they were read from.

#include <cstdint>
#include <string_view>

#include "formats/libarchive_library.hpp"

namespace plovex {

// What the files read so far add up to, to be held against the central
// directory.
struct ZipTally {
    std::uint64_t files = 0;
    std::uint64_t name_sum = 0;    // of a hash of each file's name
    std::uint64_t offset_sum = 0;  // of each file's place
};

// Whether the file header that libarchive read, from `header_at` (where the
// file before ended) to `header_end`, stands there whole: counted into
// `tally` when it does, or when its bytes are no longer kept to tell.
bool zip_header_in_place(const ArchiveReading& reading, std::uint64_t header_at, std::uint64_t header_end,
                         ZipTally& tally);

// The central directory, from `at` (where the last file ended) to its end
// record, read from what `reading` reads and held against `tally`: empty
// when it is whole and lists those files; else what is wrong. A failed
// read leaves `reading.error` set.
std::string_view zip_directory_fault(ArchiveReading& reading, std::uint64_t at, const ZipTally& tally);

}  // namespace plovex
