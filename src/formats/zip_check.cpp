#include "formats/zip_check.hpp"

#include <cerrno>
#include <cstring>

namespace plovex {
namespace {

constexpr std::size_t local_header_size = 30;
constexpr std::size_t directory_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::uint32_t no_32 = 0xffffffff;  // the field is in the zip64 extra field

std::uint32_t little_endian(const unsigned char* bytes, std::size_t size) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

std::uint64_t little_endian_64(const unsigned char* bytes) noexcept {
    return little_endian(bytes, 4) | std::uint64_t{little_endian(bytes + 4, 4)} << 32;
}

// FNV-1a, over a name given in pieces.
struct NameHash {
    std::uint64_t value = 0xcbf29ce484222325;
    void add(const char* bytes, std::size_t length) noexcept {
        for (std::size_t i = 0; i < length; ++i) value = (value ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3;
    }
};

bool starts_with_mark(const unsigned char* bytes, char third, char fourth) noexcept {
    return bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == third && bytes[3] == fourth;
}

// The central directory's bytes in order: first those libarchive was given
// and did not take, then the rest, read behind them.
class DirectoryBytes {
public:
    static constexpr std::size_t capacity = 2 * ArchiveReading::block_size;

    DirectoryBytes(ArchiveReading& reading, std::uint64_t at) : reading_(reading), at_(at), buffer_(allocate(capacity)) {}
    bool has_buffer() const noexcept { return buffer_ != nullptr; }

    // The bytes given and not taken, which stand in the last two blocks:
    // false when they are no longer kept.
    bool start() {
        return reading_.given >= at_ && reading_.given - at_ <= capacity &&
               reading_.visit_given(at_, static_cast<std::size_t>(reading_.given - at_), [&](const char* bytes, std::size_t size) {
                   std::memcpy(buffer_.get() + end_, bytes, size);
                   end_ += size;
               });
    }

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

private:
    ssize_t read_more(char* to, std::size_t size) {
        const ssize_t count = retry_interrupted(GiveUp::on_interrupt, [&] {
            return reading_.text != nullptr ? reading_.text->read(to, size) : system_calls.read(reading_.fd, to, size);
        });
        if (count < 0) reading_.error = errno;
        if (count == 0) reading_.ended = true;
        if (count > 0) reading_.at += static_cast<std::uint64_t>(count);
        return count;
    }

    ArchiveReading& reading_;
    std::uint64_t at_;
    Memory buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The file's place in a directory header (`fixed`), or in its zip64 extra
// field, which holds the sizes first when they too are there.
bool read_file_place(DirectoryBytes& bytes, const unsigned char* fixed, std::uint64_t& place) {
    const std::uint32_t compressed = little_endian(fixed + 20, 4);
    const std::uint32_t size = little_endian(fixed + 24, 4);
    place = little_endian(fixed + 42, 4);
    std::size_t extra = little_endian(fixed + 30, 2);
    while (extra >= 4) {
        if (!bytes.need(4)) return false;
        const std::uint32_t id = little_endian(bytes.data(), 2);
        const std::size_t length = std::min<std::size_t>(little_endian(bytes.data() + 2, 2), extra - 4);
        bytes.take(4);
        if (!bytes.need(length)) return false;
        if (id == 1 && place == no_32) {
            const std::size_t at = (size == no_32 ? 8 : 0) + (compressed == no_32 ? 8 : 0);
            if (at + 8 <= length) place = little_endian_64(bytes.data() + at);
        }
        bytes.take(length);
        extra -= 4 + length;
    }
    return bytes.take_through(extra, [](const char*, std::size_t) {});
}

}  // namespace

bool zip_header_in_place(const ArchiveReading& reading, std::uint64_t header_at, std::uint64_t header_end,
                         ZipTally& tally) {
    unsigned char fixed[local_header_size];
    std::size_t filled = 0;
    const bool kept = reading.visit_given(header_at, sizeof fixed, [&](const char* bytes, std::size_t size) {
        std::memcpy(fixed + filled, bytes, size);
        filled += size;
    });
    // A header and its name and extra field take at most 30 + 2 * 65535 bytes.
    if (!kept) return header_end - header_at <= local_header_size + 2 * 65535;
    const std::size_t name_length = little_endian(fixed + 26, 2);
    if (!starts_with_mark(fixed, '\3', '\4') ||
        header_at + local_header_size + name_length + little_endian(fixed + 28, 2) != header_end) {
        return false;
    }
    NameHash name;
    (void)reading.visit_given(header_at + local_header_size, name_length,
                              [&](const char* bytes, std::size_t size) { name.add(bytes, size); });
    ++tally.files;
    tally.name_sum += name.value;
    tally.offset_sum += header_at;
    return true;
}

std::string_view zip_directory_fault(ArchiveReading& reading, std::uint64_t at, const ZipTally& tally) {
    constexpr std::string_view cut = "unexpected end of the zip archive";
    DirectoryBytes bytes(reading, at);
    if (!bytes.has_buffer()) return "no memory to read the zip central directory";
    if (!bytes.start()) return {};  // past what is kept: libarchive's own reading stands
    ZipTally listed;
    std::uint64_t listed_offsets = 0;
    for (;;) {
        if (!bytes.need(4)) return cut;
        if (!starts_with_mark(bytes.data(), '\1', '\2')) break;
        if (!bytes.need(directory_header_size)) return cut;
        unsigned char fixed[directory_header_size];
        std::memcpy(fixed, bytes.data(), sizeof fixed);
        bytes.take(sizeof fixed);
        NameHash name;
        std::uint64_t place = 0;
        if (!bytes.take_through(little_endian(fixed + 28, 2), [&](const char* piece, std::size_t size) { name.add(piece, size); }) ||
            !read_file_place(bytes, fixed, place) ||
            !bytes.take_through(little_endian(fixed + 32, 2), [](const char*, std::size_t) {})) {
            return cut;
        }
        ++listed.files;
        listed.name_sum += name.value;
        listed_offsets += place;
    }
    // The zip64 end record and its locator, then the end record, which says
    // where the directory stands as its writer saw it.
    std::uint64_t directory_place = 0;
    if (starts_with_mark(bytes.data(), '\6', '\6')) {
        if (!bytes.need(56)) return cut;
        directory_place = little_endian_64(bytes.data() + 48);
        const std::uint64_t record_size = 12 + little_endian_64(bytes.data() + 4);
        if (record_size < 56) return "damaged zip64 end record";
        if (!bytes.take_through(static_cast<std::size_t>(std::min<std::uint64_t>(record_size, ArchiveReading::block_size)),
                                [](const char*, std::size_t) {})) {
            return cut;
        }
        if (!bytes.need(4)) return cut;
        if (starts_with_mark(bytes.data(), '\6', '\7')) {
            if (!bytes.need(20)) return cut;
            bytes.take(20);
        }
        if (!bytes.need(4)) return cut;
    }
    if (!starts_with_mark(bytes.data(), '\5', '\6')) return "damaged zip central directory";
    if (!bytes.need(end_record_size)) return cut;
    if (little_endian(bytes.data() + 16, 4) != no_32) directory_place = little_endian(bytes.data() + 16, 4);
    const std::size_t comment = little_endian(bytes.data() + 20, 2);
    bytes.take(end_record_size);
    if (!bytes.take_through(comment, [](const char*, std::size_t) {})) return cut;
    // A self-extracting zip's places may count the program before it.
    const std::uint64_t correction = at - directory_place;
    if (listed.files != tally.files || listed.name_sum != tally.name_sum ||
        listed_offsets + listed.files * correction != tally.offset_sum) {
        return "the zip central directory does not list the files read";
    }
    return {};
}

}  // namespace plovex
