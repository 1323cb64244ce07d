/*
 * Turns a compress stream or a one-file zip into a ByteSource, calling libarchive through function
 * pointers looked up at run time. Each factory first makes sure the library is loaded, then builds
 * an ArchiveSource, whose start() opens a reader and moves to the first entry and whose read()
 * hands out that entry's data. libarchive fetches the compressed bytes through read_block() and,
 * for a seekable zip, seek(); both work on the source's Reading, which also keeps the errno of a
 * failed read. A seekable zip is opened twice, once to count its entries and once for the data.
 */
#include "archive_formats.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "system_calls.hpp"

namespace plovex {
namespace {

constexpr std::size_t archive_block_size = 131072;

// libarchive, and what it links (libxml2, ICU, nettle), would cost every run
// 3.4 MiB of memory if loaded at start (measured: see BENCHMARKS.md); only
// a compress or zip input needs it, so it is loaded then, by its soname.
struct LibArchive {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_zip) support_format_zip;
    decltype(&::archive_read_support_filter_compress) support_filter_compress;
    decltype(&::archive_read_support_format_raw) support_format_raw;
    decltype(&::archive_read_set_seek_callback) set_seek_callback;
    decltype(&::archive_read_set_read_callback) set_read_callback;
    decltype(&::archive_read_set_callback_data) set_callback_data;
    decltype(&::archive_read_open1) open1;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_filter_bytes) filter_bytes;
    decltype(&::archive_set_error) set_error;
};

// The field's own type, taken from libarchive's header, decides the cast, so each pointer is
// called with the signature the header declares.
template <typename Function> bool find(void* library, const char* name, Function& function) noexcept {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

LibArchive load_libarchive(bool& loaded) noexcept {
    LibArchive functions{};
    void* const library = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first name not found, so `loaded` is true only when every pointer is
    // set; the table must not be used otherwise.
    loaded = library != nullptr && find(library, "archive_read_new", functions.read_new) &&
             find(library, "archive_read_free", functions.read_free) &&
             find(library, "archive_read_support_format_zip", functions.support_format_zip) &&
             find(library, "archive_read_support_filter_compress", functions.support_filter_compress) &&
             find(library, "archive_read_support_format_raw", functions.support_format_raw) &&
             find(library, "archive_read_set_seek_callback", functions.set_seek_callback) &&
             find(library, "archive_read_set_read_callback", functions.set_read_callback) &&
             find(library, "archive_read_set_callback_data", functions.set_callback_data) &&
             find(library, "archive_read_open1", functions.open1) &&
             find(library, "archive_read_next_header", functions.next_header) &&
             find(library, "archive_read_data", functions.read_data) &&
             find(library, "archive_error_string", functions.error_string) &&
             find(library, "archive_filter_bytes", functions.filter_bytes) &&
             find(library, "archive_set_error", functions.set_error);
    return functions;
}

// The library, loaded on first use (a run opens one input), or nullptr.
const LibArchive* libarchive() noexcept {
    // Declared before `functions`, whose initializer writes to it. Both are set up once, so a
    // failed load is not tried again.
    static bool loaded = false;
    static const LibArchive functions = load_libarchive(loaded);
    return loaded ? &functions : nullptr;
}

// Where libarchive reads the compressed bytes: the file's bytes as looked
// at, or for a seekable zip the descriptor itself, from where the archive
// starts.
struct Reading {
    FileBytes& file;
    bool seekable = false;
    off_t start = 0;
    int error = 0;  // of the file's last failed read
    Memory block = allocate(archive_block_size);
};

// Gives libarchive a pointer into the Reading's own block, which the next call overwrites. The
// result is a count, 0 at the end, or negative on failure.
la_ssize_t read_block(archive* reader, void* data, const void** block) {
    auto& reading = *static_cast<Reading*>(data);
    *block = reading.block.get();
    const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] {
        // The seekable case reads the descriptor directly, because seek() moves its position.
        return reading.seekable ? system_calls.read(reading.file.fd(), reading.block.get(), archive_block_size)
                                : reading.file.read(reading.block.get(), archive_block_size);
    });
    if (count < 0) {
        // Kept beside libarchive's own error so that ArchiveSource can tell a failed read from
        // corrupt data.
        reading.error = errno;
        libarchive()->set_error(reader, errno, "read failed");
    }
    return count;
}

la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto& reading = *static_cast<Reading*>(data);
    // libarchive counts from the archive's start, lseek() from the file's. With start 100,
    // SEEK_SET to 30 goes to 130 and 30 is returned; SEEK_CUR and SEEK_END need the shift only in
    // the result.
    const off_t to = whence == SEEK_SET ? reading.start + offset : offset;
    const off_t at = ::lseek(reading.file.fd(), to, whence);
    return at < 0 ? ARCHIVE_FATAL : at - reading.start;
}

struct FreeArchive {
    void operator()(archive* reader) const noexcept { libarchive()->read_free(reader); }
};
using Archive = std::unique_ptr<archive, FreeArchive>;

// A reader of the zip at the start of the reading, or of the raw data that
// `compress` holds.
Archive open_archive(Reading& reading, bool zip) {
    const LibArchive& library = *libarchive();
    Archive reader(library.read_new());
    if (reader == nullptr) return nullptr;
    if (zip) {
        library.support_format_zip(reader.get());
    } else {
        library.support_filter_compress(reader.get());
        library.support_format_raw(reader.get());
    }
    if (reading.seekable) {
        // An earlier reader, such as that of count_entries(), leaves the descriptor where it
        // stopped, so each open goes back to the archive's start.
        if (::lseek(reading.file.fd(), reading.start, SEEK_SET) < 0) return nullptr;
        library.set_seek_callback(reader.get(), seek);
    }
    library.set_read_callback(reader.get(), read_block);
    // The reader keeps this address, so the Reading must stay in place and outlive it.
    library.set_callback_data(reader.get(), &reading);
    if (library.open1(reader.get()) != ARCHIVE_OK) return nullptr;
    return reader;
}

class ArchiveSource final : public ByteSource {
public:
    ArchiveSource(FileBytes& file, bool zip) noexcept : reading_{file}, zip_(zip) {}

    Reading& reading() noexcept { return reading_; }

    // The first entry's data, ready to read: 0, or errno.
    int start() {
        if (reading_.block == nullptr) return ENOMEM;
        reader_ = open_archive(reading_, zip_);
        archive_entry* entry = nullptr;
        if (reader_ == nullptr || libarchive()->next_header(reader_.get(), &entry) != ARCHIVE_OK) {
            // A failed read gives its own errno; EINVAL otherwise stands for data libarchive does
            // not accept, an archive without entries included, and makes the factories write a
            // refusal.
            return reading_.error != 0 ? reading_.error : EINVAL;
        }
        return 0;
    }

    ssize_t read(char* to, std::size_t size) override {
        // Once the entry has ended, further calls give 0 without asking libarchive again.
        if (ended_) return 0;
        const la_ssize_t count = libarchive()->read_data(reader_.get(), to, size);
        if (count > 0) return count;
        if (count == 0) {
            ended_ = true;
            archive_entry* entry = nullptr;
            // A streamed zip shows a second file only once the first is read through, so its text
            // has already been given out by now. A seekable zip was counted beforehand.
            if (zip_ && !reading_.seekable && libarchive()->next_header(reader_.get(), &entry) == ARCHIVE_OK) {
                note_damage("the zip archive holds more than one file; the second", offset());
                errno = EIO;
                return -1;
            }
            return 0;
        }
        // The file failed, not the data: its errno is passed on and no damage is noted. Clearing
        // it lets the next failure be judged by itself.
        if (reading_.error != 0) {
            errno = reading_.error;
            reading_.error = 0;
            return -1;
        }
        const char* const reason = libarchive()->error_string(reader_.get());
        note_damage(reason != nullptr ? reason : "corrupt data", offset());
        errno = EIO;
        return -1;
    }

private:
    std::uint64_t offset() const noexcept {
        // Filter -1 is the last in libarchive's chain, the one nearest the input, so this counts
        // compressed bytes and not text.
        return static_cast<std::uint64_t>(libarchive()->filter_bytes(reader_.get(), -1));
    }

    Reading reading_;
    bool zip_;
    // Declared after reading_, so it is destroyed first, while the Reading it points to still
    // exists.
    Archive reader_;
    bool ended_ = false;
};

// The entries of a seekable zip, from its central directory; -1 when it
// cannot be read.
long count_entries(Reading& reading) {
    const Archive reader = open_archive(reading, true);
    if (reader == nullptr) return -1;
    long count = 0;
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = libarchive()->next_header(reader.get(), &entry)) == ARCHIVE_OK) ++count;
    // Only a walk that reaches the end of the archive counts; a warning or an error on a header
    // gives -1, not a partial count.
    return result == ARCHIVE_EOF ? count : -1;
}

// The texts one after another, cut to fit with their NUL.
void put_text(char* to, std::size_t size, std::initializer_list<std::string_view> texts) noexcept {
    std::size_t length = 0;
    for (const std::string_view text : texts) {
        // One byte stays free for the NUL, so `size` must be at least 1. With size 8, "abcde" and
        // "fgh" take 5 and then min(3, 8 - 1 - 5) = 2 bytes, giving "abcdefg".
        const std::size_t take = std::min(text.size(), size - 1 - length);
        std::memcpy(to + length, text.data(), take);
        length += take;
    }
    to[length] = '\0';
}

// True, with the refusal set, when libarchive cannot be loaded for `what`.
bool libarchive_missing(int& error, char* refusal, std::size_t refusal_size, std::string_view what) noexcept {
    if (libarchive() != nullptr) return false;
    error = EINVAL;
    put_text(refusal, refusal_size, {"libarchive.so.13, which reads ", what, ", cannot be loaded"});
    return true;
}

// Only a regular file qualifies, and the lseek() by 0 leaves the position as it is.
bool is_seekable(int fd) noexcept {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

std::unique_ptr<ByteSource> compress_source(FileBytes& file, int& error, char* refusal, std::size_t refusal_size) {
    if (libarchive_missing(error, refusal, refusal_size, "compress data")) return nullptr;
    std::unique_ptr<ArchiveSource> source(new (std::nothrow) ArchiveSource(file, false));
    error = source == nullptr ? ENOMEM : source->start();
    if (error == EINVAL) put_text(refusal, refusal_size, {"cannot read the compress data"});
    if (error != 0) return nullptr;
    return source;
}

std::unique_ptr<ByteSource> zip_source(FileBytes& file, int& error, char* refusal, std::size_t refusal_size) {
    if (libarchive_missing(error, refusal, refusal_size, "zip archives")) return nullptr;
    std::unique_ptr<ArchiveSource> source(new (std::nothrow) ArchiveSource(file, true));
    if (source == nullptr) {
        error = ENOMEM;
        return nullptr;
    }
    Reading& reading = source->reading();
    if (is_seekable(file.fd())) {
        reading.seekable = true;
        // The bytes looked at were already taken from the descriptor, so the archive starts that
        // far back: at position 5000 with 4096 bytes looked at, it starts at 904.
        reading.start = ::lseek(file.fd(), 0, SEEK_CUR) - static_cast<off_t>(file.looked_at().size());
        // Without a block nothing is counted; the check below lets this pass, and start() then
        // reports ENOMEM.
        const long count = reading.block == nullptr ? 0 : count_entries(reading);
        if (count != 1 && reading.block != nullptr) {
            // A failed read outranks the count, so a refusal text is written only for EINVAL: one
            // for an unreadable directory, one naming the count, which may be 0.
            error = reading.error != 0 ? reading.error : EINVAL;
            if (error == EINVAL && count < 0) put_text(refusal, refusal_size, {"cannot read the zip archive's directory"});
            if (error == EINVAL && count >= 0) {
                char digits[24]{};
                const char* const end = std::to_chars(digits, digits + sizeof digits, count).ptr;
                put_text(refusal, refusal_size,
                         {"the zip archive holds ", {digits, static_cast<std::size_t>(end - digits)}, " files, not one"});
            }
            return nullptr;
        }
    }
    // Opens a second reader, as the one that counted has already gone past the entry's data.
    error = source->start();
    if (error == EINVAL) put_text(refusal, refusal_size, {"cannot read the zip archive"});
    if (error != 0) return nullptr;
    return source;
}

}  // namespace plovex
