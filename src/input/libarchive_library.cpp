/*
 * Binds libarchive at run time and feeds it an archive's bytes. The first libarchive() call loads
 * the library and fills one static table of functions, which later calls share. open_reading()
 * rewinds an ArchiveReading, registers the callbacks and opens the reader; libarchive then pulls
 * blocks through read_block() and, when seekable, moves through seek(). Both work on that one
 * ArchiveReading and its counters. open_reading() dereferences the table, so libarchive() must
 * have returned one before.
 */
#include "input/libarchive_library.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace plovex {
namespace {

template <typename Function> bool find(void* library, const char* name, Function& function) noexcept {
    function = reinterpret_cast<Function>(library_function(library, name));
    return function != nullptr;
}

LibArchive load_functions(bool& loaded) noexcept {
    LibArchive functions{};
    void* const library = plovex::load_libarchive();
    // The chain stops at the first symbol not found, so one missing function counts as no library
    // at all: libarchive() never hands out the partly filled table.
    loaded = library != nullptr && find(library, "archive_read_new", functions.read_new) &&
             find(library, "archive_read_free", functions.read_free) &&
             find(library, "archive_read_support_format_tar", functions.support_format_tar) &&
             find(library, "archive_read_support_format_zip_seekable", functions.support_format_zip_seekable) &&
             find(library, "archive_read_support_format_zip_streamable", functions.support_format_zip_streamable) &&
             find(library, "archive_read_support_filter_compress", functions.support_filter_compress) &&
             find(library, "archive_read_support_format_raw", functions.support_format_raw) &&
             find(library, "archive_read_set_format_option", functions.set_format_option) &&
             find(library, "archive_read_set_seek_callback", functions.set_seek_callback) &&
             find(library, "archive_read_set_read_callback", functions.set_read_callback) &&
             find(library, "archive_read_set_callback_data", functions.set_callback_data) &&
             find(library, "archive_read_open1", functions.open1) &&
             find(library, "archive_read_next_header", functions.next_header) &&
             find(library, "archive_read_data", functions.read_data) &&
             find(library, "archive_read_data_block", functions.read_data_block) &&
             find(library, "archive_error_string", functions.error_string) &&
             find(library, "archive_filter_bytes", functions.filter_bytes) &&
             find(library, "archive_read_header_position", functions.header_position) &&
             find(library, "archive_set_error", functions.set_error) &&
             find(library, "archive_entry_pathname", functions.entry_pathname) &&
             find(library, "archive_entry_filetype", functions.entry_filetype) &&
             find(library, "archive_entry_hardlink", functions.entry_hardlink) &&
             find(library, "archive_entry_is_encrypted", functions.entry_is_encrypted) &&
             find(library, "archive_entry_size_is_set", functions.entry_size_is_set) &&
             find(library, "archive_entry_size", functions.entry_size);
    return functions;
}

// The next block from the first local header ("PK\3\4") on: the bytes
// before it are dropped, the last three of a block kept for a header that
// starts there.
ssize_t read_from_zip_entry(ArchiveReading& reading) {
    static constexpr char local_header[] = {'P', 'K', '\3', '\4'};
    char* const block = reading.block.get();
    std::size_t kept = 0;
    for (;;) {
        // Reads behind the kept bytes: when a block ends in "PK\3", those three move to the front,
        // the next read puts "\4" at index 3, and the search finds the header at 0.
        const ssize_t count = reading.read(block + kept, ArchiveReading::block_size - kept);
        if (count <= 0) return count;
        const std::size_t length = kept + static_cast<std::size_t>(count);
        const char* const found = std::search(block, block + length, std::begin(local_header), std::end(local_header));
        const auto skipped = static_cast<std::size_t>(found - block);
        if (found != block + length) {
            // The header moves to the front because read_block() hands out the block from its
            // first byte. The bytes dropped count in `at` but not in `given`.
            std::memmove(block, found, length - skipped);
            reading.skip_to_zip_entry = false;
            return static_cast<ssize_t>(length - skipped);
        }
        kept = std::min<std::size_t>(length, sizeof local_header - 1);
        std::memmove(block, block + length - kept, kept);
    }
}

la_ssize_t read_block(archive* reader, void* data, const void** block) {
    auto& reading = *static_cast<ArchiveReading*>(data);
    // libarchive is done with the block before the last once it asks for
    // the next: the last is kept as the one before.
    if (reading.previous != nullptr) {
        // Two buffers take turns: the block given last becomes `previous` and the older buffer is
        // refilled, so visit_given() still reaches a header that straddles both.
        std::swap(reading.block, reading.previous);
        reading.previous_length = reading.block_length;
    }
    reading.block_length = 0;
    *block = reading.block.get();
    // Taken before the read, which sets `ended` itself: the first read to return 0 gives the
    // padding, the next finds ended_before true and returns 0 as the end.
    const bool ended_before = reading.ended;
    const ssize_t count = reading.skip_to_zip_entry ? read_from_zip_entry(reading)
                                                    : reading.read(reading.block.get(), ArchiveReading::block_size);
    if (count < 0) libarchive()->set_error(reader, reading.error, "read failed");
    if (count == 0 && reading.pad_end && !ended_before) {
        constexpr std::size_t padding = 8;
        std::memset(reading.block.get(), 0, padding);
        // Padding counts as given, since visit_given() works out where each block starts from
        // `given` and the lengths.
        reading.given += padding;
        reading.block_length = padding;
        return padding;
    }
    if (count > 0) {
        reading.given += static_cast<std::uint64_t>(count);
        reading.block_length = static_cast<std::size_t>(count);
    }
    return count;
}

la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto& reading = *static_cast<ArchiveReading*>(data);
    // libarchive's places count from the archive's start: with `start` 512, SEEK_SET to 100 goes
    // to 612 in the file and returns 100. Other offsets pass unshifted.
    const off_t to = whence == SEEK_SET ? reading.start + offset : offset;
    const off_t at = reading.file->seek(to, whence);
    if (at < 0) return ARCHIVE_FATAL;
    reading.ended = false;
    reading.at = static_cast<std::uint64_t>(at - reading.start);
    return at - reading.start;
}

}  // namespace

ssize_t ArchiveReading::read(char* to, std::size_t size) {
    const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] { return text->read(to, size); });
    // Asked after each read, so that a TextStart with nothing left to give drops out and later
    // reads go to the source under it. This runs before errno is saved, so it must leave errno
    // alone.
    text = &text->reader();
    if (count < 0) error = errno;
    if (count == 0) ended = true;
    if (count > 0) at += static_cast<std::uint64_t>(count);
    return count;
}

bool open_reading(archive* reader, ArchiveReading& reading, bool seekable) {
    const LibArchive& library = *libarchive();
    if (seekable) library.set_seek_callback(reader, seek);
    // Without a file there is no rewinding: reading starts wherever `text` stands.
    if (reading.file != nullptr && reading.file->seek(reading.start, SEEK_SET) < 0) return false;
    reading.ended = false;
    reading.at = 0;
    reading.given = 0;
    reading.block_length = 0;
    reading.previous_length = 0;
    // The callbacks must be set before open1, which may already read through them. The reader
    // keeps the address of `reading`, which must stay valid while the reader uses it.
    library.set_read_callback(reader, read_block);
    library.set_callback_data(reader, &reading);
    return library.open1(reader) == ARCHIVE_OK;
}

// Loaded on first use: a run opens one input.
const LibArchive* libarchive() noexcept {
    // load_functions() sets this while `functions` is initialised, which happens once: a failed
    // load is not tried again.
    static bool loaded = false;
    static const LibArchive functions = load_functions(loaded);
    return loaded ? &functions : nullptr;
}

bool libarchive_missing(Failure& failure, std::string_view what) noexcept {
    if (libarchive() != nullptr) return false;
    failure = Failure::because({libarchive_name, ", which reads ", what, ", cannot be loaded"}, EINVAL);
    return true;
}

}  // namespace plovex
