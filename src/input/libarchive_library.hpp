#pragma once
// libarchive, loaded by its soname on first use, and where it reads an
// archive's bytes from. It, and what it links (libxml2, ICU, nettle), would
// cost every run 3.4 MiB of memory if loaded at start (measured: see
// BENCHMARKS.md); only compress data and tar and zip archives need it.

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstddef>
#include <memory>
#include <string_view>
#include <sys/types.h>

#include "input/byte_source.hpp"
#include "input/file_bytes.hpp"
#include "text/fixed_text.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

struct LibArchive {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_tar) support_format_tar;
    decltype(&::archive_read_support_format_zip_seekable) support_format_zip_seekable;
    decltype(&::archive_read_support_format_zip_streamable) support_format_zip_streamable;
    decltype(&::archive_read_support_filter_compress) support_filter_compress;
    decltype(&::archive_read_support_format_raw) support_format_raw;
    decltype(&::archive_read_set_format_option) set_format_option;
    decltype(&::archive_read_set_seek_callback) set_seek_callback;
    decltype(&::archive_read_set_read_callback) set_read_callback;
    decltype(&::archive_read_set_callback_data) set_callback_data;
    decltype(&::archive_read_open1) open1;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_filter_bytes) filter_bytes;
    decltype(&::archive_read_header_position) header_position;
    decltype(&::archive_set_error) set_error;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_entry_size) entry_size;
};

// The library, or nullptr when it cannot be loaded.
const LibArchive* libarchive() noexcept;

// True, with the refusal in `failure`, when libarchive cannot be loaded
// for `what`.
bool libarchive_missing(Failure& failure, std::string_view what) noexcept;

struct FreeArchive {
    void operator()(archive* reader) const noexcept { libarchive()->read_free(reader); }
};
using Archive = std::unique_ptr<archive, FreeArchive>;

// Where libarchive reads an archive's bytes: the text of a source, or a
// zip's own file, from where the archive starts (seeking in it, read
// seekable); in blocks, which libarchive hands back as views of them.
struct ArchiveReading {
    static constexpr std::size_t block_size = 131072;
    ByteSource* text = nullptr;
    FileBytes* file = nullptr;  // a zip's own file, which `text` then is
    off_t start = 0;
    int error = 0;         // of the last failed read
    bool ended = false;    // the bytes ran out
    std::uint64_t at = 0;  // the place reached in the archive's bytes
    // A zip read in order whose first bytes are a program's (a
    // self-extracting zip): they are passed over up to its first entry.
    bool skip_to_zip_entry = false;
    Memory block = allocate(block_size);
    // A zip read in order is given zeros after its end: libarchive asks
    // for 24 bytes after a file's data whatever its descriptor's size,
    // which would lose a whole file that a cut follows closely.
    bool pad_end = false;
    // For a zip read in order, the block before, kept with the last: the
    // bytes given last, where its headers are checked.
    Memory previous;
    std::size_t block_length = 0;
    std::size_t previous_length = 0;
    std::uint64_t given = 0;  // bytes handed to libarchive, which counts its places by them

    // The archive's next bytes, each read made again while a signal
    // interrupts it (unless asked to stop): their count, 0 at the end
    // (ended), or -1 (error).
    ssize_t read(char* to, std::size_t size);
    // Keeps the block before the next one.
    bool keep_previous() {
        previous = allocate(block_size);
        return previous != nullptr;
    }
    // Calls `visit(bytes, length)` on the bytes given at [from, from +
    // length), in one or two pieces: false when they are no longer kept.
    template <typename Visit> bool visit_given(std::uint64_t from, std::size_t length, Visit visit) const {
        const std::uint64_t block_from = given - block_length;
        const std::uint64_t previous_from = block_from - previous_length;
        if (from < previous_from || from + length > given) return false;
        if (from < block_from) {
            const auto in_previous = static_cast<std::size_t>(std::min<std::uint64_t>(length, block_from - from));
            visit(previous.get() + (from - previous_from), in_previous);
            from += in_previous;
            length -= in_previous;
        }
        if (length > 0) visit(block.get() + (from - block_from), length);
        return true;
    }
};

// Opens `reader`, its formats and filters chosen, over `reading` from its
// start, seeking when `seekable`: false when it cannot be opened.
bool open_reading(archive* reader, ArchiveReading& reading, bool seekable);

}  // namespace plovex
