#include "input/zip_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/byte_order.hpp"
#include "platform/os.hpp"

namespace plovex {
namespace {

constexpr std::size_t local_header_size = 30;
constexpr std::size_t directory_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::uint32_t no_32 = 0xffffffff;  // the field is in the zip64 extra field

std::uint64_t little_endian_64(const unsigned char* bytes) noexcept {
    return little_endian(bytes, 4) | std::uint64_t{little_endian(bytes + 4, 4)} << 32;
}

// "PK", then the two bytes that say what follows.
bool starts_with_mark(const unsigned char* bytes, unsigned char third, unsigned char fourth) noexcept {
    return bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == third && bytes[3] == fourth;
}

// FNV-1a, over a name given in pieces.
struct NameHash {
    std::uint64_t value = 0xcbf29ce484222325;
    void add(const char* bytes, std::size_t length) noexcept {
        for (std::size_t i = 0; i < length; ++i) value = (value ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3;
    }
};

ssize_t read_all_at(FileBytes& file, unsigned char* to, std::size_t size, off_t at) {
    return file.read_at(reinterpret_cast<char*>(to), size, at);
}

// The zip64 end record, which stands before its locator, before the end
// record at `end_at`: the directory's size and the place its writer saw.
bool read_zip64_end(FileBytes& file, off_t end_at, std::uint64_t& size, std::uint64_t& place) {
    unsigned char record[zip64_end_record_size + zip64_locator_size];
    const off_t record_at = end_at - static_cast<off_t>(sizeof record);
    if (record_at < 0 || read_all_at(file, record, sizeof record, record_at) != static_cast<ssize_t>(sizeof record)) return false;
    if (!starts_with_mark(record, '\6', '\6') || !starts_with_mark(record + zip64_end_record_size, '\6', '\7')) return false;
    size = little_endian_64(record + 40);
    place = little_endian_64(record + 48);
    return true;
}

}  // namespace

// A zip's end record ("PK\5\6", 22 bytes and a comment of up to 65535)
// ends its file; its disk number is 0 but in a split zip.
ZipEnd find_zip_end(FileBytes& file) {
    constexpr off_t record_size = end_record_size;
    constexpr off_t most_comment = 65535;
    constexpr off_t step = 4096;
    FileStatus status;
    ZipEnd found;
    if (file_status(file.fd(), status) != 0 || !status.is_regular() || status.size < record_size) return found;
    const off_t last = status.size - record_size;  // where a record without a comment starts
    const off_t first = std::max<off_t>(0, last - most_comment);
    // From the end back, a step at a time, each read with the record that
    // may start at its last place.
    unsigned char bytes[step + record_size - 1];
    for (off_t to = last + 1; to > first;) {
        const off_t from = std::max(first, to - step);
        const auto length = static_cast<std::size_t>(to - from + record_size - 1);
        // A file that cannot be read at its end is told by its start.
        if (read_all_at(file, bytes, length, from) != static_cast<ssize_t>(length)) return found;
        for (off_t at = to; at-- > from;) {
            const unsigned char* const record = bytes + (at - from);
            if (!starts_with_mark(record, '\5', '\6') || little_endian(record + 20, 2) != last - at) continue;
            if (little_endian(record + 4, 2) != 0) {
                found.kind = ZipEnd::Kind::piece;
                return found;
            }
            std::uint64_t size = little_endian(record + 12, 4);
            std::uint64_t place = little_endian(record + 16, 4);
            // A zip64 end record stands between the directory and this one
            // when the directory's size, place or count needs it.
            off_t directory_end = at;
            if (read_zip64_end(file, at, size, place)) {
                directory_end = at - static_cast<off_t>(zip64_end_record_size + zip64_locator_size);
            }
            if (size > static_cast<std::uint64_t>(directory_end)) return found;
            found.kind = ZipEnd::Kind::whole;
            found.directory_at = directory_end - static_cast<off_t>(size);
            found.correction = static_cast<std::int64_t>(found.directory_at) - static_cast<std::int64_t>(place);
            return found;
        }
        to = from;
    }
    return found;
}

// The central directory's bytes in order: read from a file at their place,
// or from a zip read in order, first those libarchive was given and did
// not take, then the rest behind them.
class ZipDirectory::Bytes {
public:
    static constexpr std::size_t capacity = 2 * ArchiveReading::block_size;

    Bytes(FileBytes& file, off_t at) : file_(&file), file_at_(at), buffer_(allocate(capacity)) {}
    Bytes(ArchiveReading& reading, std::uint64_t at) : reading_(&reading), buffer_(allocate(capacity)) {
        // The bytes given and not taken stand in the last two blocks.
        kept_ = buffer_ != nullptr && reading.given >= at && reading.given - at <= capacity &&
                reading.visit_given(at, static_cast<std::size_t>(reading.given - at), [&](const char* bytes, std::size_t size) {
                    std::memcpy(buffer_.get() + end_, bytes, size);
                    end_ += size;
                });
    }
    bool has_buffer() const noexcept { return buffer_ != nullptr; }
    bool kept() const noexcept { return kept_; }

    // At least `count` bytes (at most a block) at data(): false at the end
    // of the bytes, or when a read failed.
    bool need(std::size_t count) {
        if (end_ - begin_ >= count) return true;
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < count) {
            const ssize_t read = read_more(buffer_.get() + end_, capacity - end_);
            if (read <= 0) return false;
            end_ += static_cast<std::size_t>(read);
        }
        return true;
    }
    const unsigned char* data() const noexcept { return reinterpret_cast<const unsigned char*>(buffer_.get() + begin_); }
    void take(std::size_t count) noexcept { begin_ += count; }
    // Takes `count` bytes, a block at a time, each given to `visit`.
    template <typename Visit> bool take_through(std::size_t count, Visit visit) {
        while (count > 0) {
            const std::size_t step = std::min(count, ArchiveReading::block_size);
            if (!need(step)) return false;
            visit(reinterpret_cast<const char*>(data()), step);
            take(step);
            count -= step;
        }
        return true;
    }
    bool skip(std::size_t count) {
        return take_through(count, [](const char*, std::size_t) {});
    }

    // The next record, or the end of the records, or their bytes cut short.
    Next next_file(DirectoryFile& file) {
        if (!need(4)) return Next::cut;
        if (!starts_with_mark(data(), '\1', '\2')) return Next::end;
        if (!need(directory_header_size)) return Next::cut;
        unsigned char fixed[directory_header_size];
        std::memcpy(fixed, data(), sizeof fixed);
        take(sizeof fixed);
        const std::size_t name_length = little_endian(fixed + 28, 2);
        NameHash name;
        bool ends_in_slash = false;
        if (!take_through(name_length, [&](const char* piece, std::size_t size) {
                name.add(piece, size);
                ends_in_slash = piece[size - 1] == '/';
            }) ||
            !read_file_place(fixed, file.place) || !skip(little_endian(fixed + 32, 2))) {
            return Next::cut;
        }
        file.name_hash = name.value;
        file.regular = !ends_in_slash && is_regular(fixed);
        return Next::file;
    }

private:
    // By the attributes of the system that made it: Unix's mode (its type
    // bits: 0 where unset), or MS-DOS's folder bit.
    static bool is_regular(const unsigned char* fixed) noexcept {
        const unsigned system = fixed[5];
        const std::uint32_t attributes = little_endian(fixed + 38, 4);
        constexpr unsigned unix = 3;
        constexpr unsigned macos = 19;
        if (system == unix || system == macos) {
            const std::uint32_t type = attributes >> 16 & 0170000;
            return type == 0 || type == 0100000;
        }
        return (attributes & 0x10) == 0;
    }

    // The file's place in a directory header (`fixed`), or in its zip64
    // extra field, which holds the sizes first when they too are there.
    bool read_file_place(const unsigned char* fixed, std::uint64_t& place) {
        const std::uint32_t compressed = little_endian(fixed + 20, 4);
        const std::uint32_t size = little_endian(fixed + 24, 4);
        place = little_endian(fixed + 42, 4);
        std::size_t extra = little_endian(fixed + 30, 2);
        while (extra >= 4) {
            if (!need(4)) return false;
            const std::uint32_t id = little_endian(data(), 2);
            const std::size_t length = std::min<std::size_t>(little_endian(data() + 2, 2), extra - 4);
            take(4);
            if (!need(length)) return false;
            if (id == 1 && place == no_32) {
                const std::size_t at = (size == no_32 ? 8 : 0) + (compressed == no_32 ? 8 : 0);
                if (at + 8 <= length) place = little_endian_64(data() + at);
            }
            take(length);
            extra -= 4 + length;
        }
        return skip(extra);
    }

    ssize_t read_more(char* to, std::size_t size) {
        if (reading_ == nullptr) {
            const ssize_t count = file_->read_at(to, size, file_at_);
            if (count > 0) file_at_ += count;
            return count;
        }
        return reading_->read(to, size);
    }

    ArchiveReading* reading_ = nullptr;
    FileBytes* file_ = nullptr;
    off_t file_at_ = 0;
    Memory buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool kept_ = true;
};

bool zip_header_in_place(const ArchiveReading& reading, std::uint64_t header_at, std::uint64_t header_end,
                         ZipTally& tally, std::uint64_t& name_hash) {
    name_hash = 0;
    unsigned char fixed[local_header_size];
    std::size_t filled = 0;
    const bool kept = reading.visit_given(header_at, sizeof fixed, [&](const char* bytes, std::size_t size) {
        std::memcpy(fixed + filled, bytes, size);
        filled += size;
    });
    // A header and its name and extra field take at most 30 + 2 * 65535 bytes.
    if (!kept) return header_end - header_at <= local_header_size + std::size_t{2} * 65535;
    const std::size_t name_length = little_endian(fixed + 26, 2);
    if (!starts_with_mark(fixed, '\3', '\4') ||
        header_at + local_header_size + name_length + little_endian(fixed + 28, 2) != header_end) {
        return false;
    }
    NameHash name;
    (void)reading.visit_given(header_at + local_header_size, name_length,
                              [&](const char* bytes, std::size_t size) { name.add(bytes, size); });
    name_hash = name.value;
    ++tally.files;
    tally.name_sum += name.value;
    tally.offset_sum += header_at;
    return true;
}

std::string_view zip_directory_fault(ArchiveReading& reading, std::uint64_t at, const ZipTally& tally) {
    constexpr std::string_view cut = "unexpected end of the zip archive";
    ZipDirectory::Bytes bytes(reading, at);
    if (!bytes.has_buffer()) return "no memory to read the zip central directory";
    if (!bytes.kept()) return {};  // past what is kept: libarchive's own reading stands
    ZipTally listed;
    std::uint64_t listed_offsets = 0;
    DirectoryFile file;
    for (;;) {
        const ZipDirectory::Next next = bytes.next_file(file);
        if (next == ZipDirectory::Next::cut) return cut;
        if (next == ZipDirectory::Next::end) break;
        ++listed.files;
        listed.name_sum += file.name_hash;
        listed_offsets += file.place;
    }
    // The zip64 end record and its locator, then the end record, which says
    // where the directory stands as its writer saw it.
    std::uint64_t directory_place = 0;
    if (starts_with_mark(bytes.data(), '\6', '\6')) {
        if (!bytes.need(zip64_end_record_size)) return cut;
        directory_place = little_endian_64(bytes.data() + 48);
        const std::uint64_t record_size = 12 + little_endian_64(bytes.data() + 4);
        if (record_size < zip64_end_record_size || record_size > ArchiveReading::block_size) return "damaged zip64 end record";
        if (!bytes.skip(static_cast<std::size_t>(record_size)) || !bytes.need(4)) return cut;
        if (starts_with_mark(bytes.data(), '\6', '\7')) {
            if (!bytes.need(zip64_locator_size)) return cut;
            bytes.take(zip64_locator_size);
        }
        if (!bytes.need(4)) return cut;
    }
    if (!starts_with_mark(bytes.data(), '\5', '\6')) return "damaged zip central directory";
    if (!bytes.need(end_record_size)) return cut;
    if (little_endian(bytes.data() + 16, 4) != no_32) directory_place = little_endian(bytes.data() + 16, 4);
    const std::size_t comment = little_endian(bytes.data() + 20, 2);
    bytes.take(end_record_size);
    if (!bytes.skip(comment)) return cut;
    // A self-extracting zip's places may count the program before it.
    const std::uint64_t correction = at - directory_place;
    if (listed.files != tally.files || listed.name_sum != tally.name_sum ||
        listed_offsets + listed.files * correction != tally.offset_sum) {
        return "the zip central directory does not list the files read";
    }
    return {};
}

ZipDirectory::ZipDirectory(FileBytes& file, const ZipEnd& end) noexcept : file_(file), end_(end) {}
ZipDirectory::~ZipDirectory() = default;

bool ZipDirectory::in_file_order(std::uint64_t& first) {
    bytes_.reset(new (std::nothrow) Bytes(file_, end_.directory_at));
    if (bytes_ == nullptr || !bytes_->has_buffer()) return false;
    DirectoryFile file;
    std::uint64_t files = 0;
    std::uint64_t last = 0;
    for (;;) {
        const Next step = bytes_->next_file(file);
        if (step == Next::cut) return false;
        if (step == Next::end) break;
        if (files > 0 && file.place <= last) return false;
        if (files++ == 0) first = static_cast<std::uint64_t>(static_cast<std::int64_t>(file.place) + end_.correction);
        last = file.place;
    }
    if (files == 0) return false;
    bytes_.reset(new (std::nothrow) Bytes(file_, end_.directory_at));
    return bytes_ != nullptr && bytes_->has_buffer();
}

ZipDirectory::Next ZipDirectory::next(DirectoryFile& file) {
    const Next step = bytes_->next_file(file);
    file.place = static_cast<std::uint64_t>(static_cast<std::int64_t>(file.place) + end_.correction);
    return step;
}

}  // namespace plovex
