#include "input/input_formats.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include "formats/gzip_format.hpp"
#include "formats/xz_format.hpp"
#include "formats/zstd_format.hpp"
#include "input/archive_reader.hpp"
#include "input/compress_format.hpp"
#include "input/compressed_source.hpp"
#include "input/files_by_time.hpp"
#include "input/libarchive_library.hpp"
#include "input/zip_check.hpp"

namespace plovex {
namespace {

bool has_tar_magic(std::string_view block) noexcept {
    using namespace std::string_view_literals;
    const std::string_view magic = block.substr(257, 6);
    return magic == "ustar\0"sv || magic == "ustar "sv;
}

// What a tar header's octal numbers are made of: digits, and the NULs and
// spaces that end them.
constexpr std::string_view tar_number_bytes("01234567 \0", 10);

// A v7 header has no magic: its numbers (mode, owner, group, size, time,
// checksum) are octal digits ended by a NUL or a space, or base-256 in
// GNU's way (a first byte of 0x80 or 0xff), and its checksum has a digit.
// No log line is that.
bool has_tar_numbers(std::string_view block) noexcept {
    constexpr std::size_t fields[][2] = {{100, 108}, {108, 116}, {116, 124}, {124, 136}, {136, 148}, {148, 156}};
    for (const auto& field : fields) {
        const auto first = static_cast<unsigned char>(block[field[0]]);
        if (field[0] != 100 && field[0] != 148 && (first == 0x80 || first == 0xff)) continue;
        const std::string_view number = block.substr(field[0], field[1] - field[0]);
        if (number.find_first_not_of(tar_number_bytes) != std::string_view::npos ||
            number.find_first_of(std::string_view(" \0", 2)) == std::string_view::npos) {
            return false;
        }
    }
    return block.substr(148, 8).find_first_of("01234567") != std::string_view::npos;
}

// The checksum, in octal, is the sum of the header's bytes with its own
// eight counted as spaces.
bool has_right_checksum(std::string_view block) noexcept {
    unsigned recorded = 0;
    std::size_t i = 148;
    while (i < 156 && block[i] == ' ') ++i;
    for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i)
        recorded = recorded * 8 + static_cast<unsigned>(block[i] - '0');
    unsigned sum = 8 * ' ';
    for (std::size_t at = 0; at < tar_block_size; ++at) {
        if (at < 148 || at >= 156) sum += static_cast<unsigned char>(block[at]);
    }
    return sum == recorded;
}

bool is_tar_header(std::string_view block) noexcept { return has_tar_magic(block) || has_tar_numbers(block); }

// The start of a first header that a cut ended (a compress stream, which
// has no end to tell a cut by, decodes to one): a name ended by NULs to
// its hundredth byte, then what there is of its octal numbers. No log is.
bool is_cut_tar_header(std::string_view bytes) noexcept {
    constexpr std::size_t name_size = 100;
    constexpr std::size_t numbers_end = 156;
    const std::size_t name_end = bytes.find('\0');
    if (name_end == 0 || name_end >= name_size ||
        bytes.substr(0, name_end).find_first_of("\n\r") != std::string_view::npos) {
        return false;
    }
    if (bytes.substr(name_end, name_size - name_end).find_first_not_of('\0') != std::string_view::npos) return false;
    const std::string_view numbers = bytes.substr(std::min(bytes.size(), name_size), numbers_end - name_size);
    return numbers.find_first_not_of(tar_number_bytes) == std::string_view::npos;
}

// GNU tar's later volumes of a multi-volume archive start with the rest of
// a file ('M'), behind a volume label ('V') when there is one.
bool is_continuation_volume(TextStart& start) {
    constexpr std::size_t type = 156;
    if (start.looked_at()[type] == 'V') (void)start.look(2 * tar_block_size);
    const std::string_view blocks = start.looked_at();
    const std::size_t header = blocks[type] == 'V' ? tar_block_size : 0;
    return blocks.size() >= header + tar_block_size && blocks[header + type] == 'M';
}

// A look ahead over `source`, or none, for no memory.
std::unique_ptr<TextStart> new_start(ByteSource& source, Failure& failure) {
    std::unique_ptr<TextStart> start(new (std::nothrow) TextStart(source));
    if (start != nullptr && start->has_buffer()) return start;
    failure = Failure::of_errno(ENOMEM);
    return nullptr;
}

void refuse(ChosenSource& chosen, std::initializer_list<std::string_view> reason) noexcept {
    chosen.failure = Failure::because(reason, EINVAL);
}

// A look that a stop signal ended (EINTR).
bool look_interrupted(int error, ChosenSource& chosen) noexcept {
    if (error == 0) return false;
    chosen.failure = Failure::of_errno(error);
    return true;
}

// A text whose first read fails is refused before anything is changed: by
// the reason of its damage (a first header that the decoder refuses), or
// by the failed call's errno.
bool first_read_failed(const TextStart& start, ChosenSource& chosen) noexcept {
    const int error = start.first_read_error();
    if (error == 0) return false;
    chosen.failure = start.failure_of(error);
    return true;
}

// An archive inside `depth` others is read while that is within the bound.
bool too_deep(unsigned depth, ChosenSource& chosen) noexcept {
    if (depth < most_nested_archives) return false;
    refuse(chosen, {"an archive inside ", Decimal(most_nested_archives), " others"});
    return true;
}

// An archive's files read in time order, where they can be: true when
// they are, or when the look at them failed (chosen.failure).
bool took_in_time_order(ChosenSource& chosen, std::unique_ptr<ByteSource> in_order) noexcept {
    if (in_order == nullptr) return static_cast<bool>(chosen.failure);
    chosen.archive = std::move(in_order);
    chosen.text = chosen.archive.get();
    chosen.files_in_time_order = true;
    return true;
}

// The text chosen for a compressed or plain input: a tar archive's files,
// or the text itself behind its first bytes. `file`: the input's own,
// whose bytes are the text, for its files read by time.
void choose_text(TextStart& start, FileBytes* file, unsigned depth, ChosenSource& chosen) {
    if (look_interrupted(start.look(tar_block_size), chosen) || first_read_failed(start, chosen)) return;
    // Zeros may be an empty tar archive: looked at to their end.
    const std::string_view first = start.looked_at();
    if (first.size() == tar_block_size && first.find_first_not_of('\0') == std::string_view::npos &&
        look_interrupted(start.look_through_zeros(), chosen)) {
        return;
    }
    const std::string_view looked_at = start.looked_at();
    const bool only_zeros = looked_at.find_first_not_of('\0') == std::string_view::npos;
    if (start.zeros_passed() > 0 ? !(only_zeros && start.ended()) : !is_tar_archive(looked_at, start.ended())) {
        chosen.text = &start;
        return;
    }
    if (too_deep(depth, chosen)) return;
    // Told a tar, it stays one: a first header that does not check is damage.
    if (looked_at.size() >= tar_block_size && looked_at[0] != '\0' && !has_right_checksum(looked_at)) {
        return refuse(chosen, {"damaged tar header at byte 0"});
    }
    if (looked_at.size() >= tar_block_size && is_continuation_volume(start)) {
        return refuse(chosen, {"a later volume of a multi-volume tar archive: it starts inside a file"});
    }
    if (file != nullptr && start.zeros_passed() == 0 &&
        took_in_time_order(
            chosen, tar_files_by_time(*file, looked_at.size(), depth + 1, choose_entry_source, chosen.failure))) {
        return;
    }
    chosen.archive = tar_source(start, depth + 1, choose_entry_source, chosen.failure);
    chosen.text = chosen.archive.get();
}

ssize_t read_file_at(void* file, char* to, std::size_t size, std::uint64_t offset) noexcept {
    return static_cast<FileBytes*>(file)->read_at(to, size, static_cast<off_t>(offset));
}

// The size of the text of a compressed file, as its format tells it before
// it is decoded: a one-member gzip's trailer (of its last member for
// several), a zstd frame's header (of its first frame), the indexes of xz's
// streams; 0 for bzip2, which tells nothing, and for a file not on a disk
// (`size` 0: see bytes_told).
std::uint64_t told_text_size(InputFormat format, TextStart& start, FileBytes& file, std::uint64_t size) noexcept {
    if (size == 0) return 0;
    switch (format) {
    case InputFormat::gzip: {
        char trailer[gzip_size_field];
        if (size < sizeof trailer ||
            read_file_at(&file, trailer, sizeof trailer, size - sizeof trailer) != static_cast<ssize_t>(sizeof trailer)) {
            return 0;
        }
        return gzip_member_text_size({trailer, sizeof trailer});
    }
    case InputFormat::zstd:
        if (start.look(zstd_frame_header_size) != 0) return 0;
        return zstd_frame_text_size(start.looked_at());
    case InputFormat::xz: return xz_file_text_size(size, read_file_at, &file);
    default: return 0;
    }
}

// How many bytes a compressed input is: its file's size on a disk, or as
// the header of the archive's file it is tells it; 0 when nothing tells it.
std::uint64_t bytes_told(const ByteSource& bytes, FileBytes* file) noexcept {
    std::int64_t size = 0;
    if (file != nullptr) return file_size(file->fd(), size) == 0 && size > 0 ? static_cast<std::uint64_t>(size) : 0;
    return bytes.size_told();
}

// `file` is the input's own descriptor, for a zip read by its central
// directory; a file inside an archive has none.
ChosenSource choose(ByteSource& bytes, FileBytes* file, unsigned depth, bool files_by_time) {
    ChosenSource chosen;
    chosen.file_start = new_start(bytes, chosen.failure);
    if (chosen.file_start == nullptr) return chosen;
    TextStart& start = *chosen.file_start;
    if (look_interrupted(start.look(format_mark_size), chosen) || first_read_failed(start, chosen)) return chosen;
    InputFormat format = format_of_content(start.looked_at());
    if (format == InputFormat::text && starts_as_program(start.looked_at())) format = InputFormat::zip;
    // A zip is told by its end too, in a file that can be read there: a
    // self-extracting zip starts with its program, the last piece of a
    // split zip inside a file. The end found is where the zip is read from.
    ZipEnd zip_end;
    if (file != nullptr && (format == InputFormat::text || format == InputFormat::zip)) zip_end = find_zip_end(*file);
    if (format == InputFormat::text) {
        switch (zip_end.kind) {
        case ZipEnd::Kind::none: break;
        case ZipEnd::Kind::whole: format = InputFormat::zip; break;
        case ZipEnd::Kind::piece:
            refuse(chosen, {"the last piece of a split zip archive: join its pieces first (zip -s 0)"});
            return chosen;
        }
    }
    switch (format) {
    case InputFormat::text: choose_text(start, files_by_time ? file : nullptr, depth, chosen); return chosen;
    case InputFormat::compress:
        chosen.decoder = compress_source(start, chosen.failure);
        if (chosen.failure) return chosen;
        break;
    case InputFormat::zip:
        if (too_deep(depth, chosen)) return chosen;
        if (files_by_time && file != nullptr && zip_end.kind == ZipEnd::Kind::whole &&
            took_in_time_order(chosen,
                               zip_files_by_time(*file, zip_end, depth + 1, choose_entry_source, chosen.failure))) {
            return chosen;
        }
        chosen.archive = zip_source(start, file, zip_end, depth + 1, choose_entry_source, chosen.failure);
        chosen.text = chosen.archive.get();
        return chosen;
    default: {  // every format read by members
        const std::uint64_t size = bytes_told(bytes, file);
        if (file != nullptr) chosen.text_size = told_text_size(format, start, *file, size);
        chosen.decoder = compressed_source(start, format, chosen.text_size, size);
        break;
    }
    }
    if (chosen.decoder == nullptr) {
        chosen.failure = Failure::of_errno(ENOMEM);
        return chosen;
    }
    chosen.text_start = new_start(*chosen.decoder, chosen.failure);
    if (chosen.text_start != nullptr) choose_text(*chosen.text_start, nullptr, depth, chosen);
    return chosen;
}

}  // namespace

bool starts_as_program(std::string_view first_bytes) noexcept {
    using namespace std::string_view_literals;
    return first_bytes.starts_with("\177ELF"sv) ||
           (first_bytes.starts_with("MZ"sv) && first_bytes.substr(2).find('\0') != std::string_view::npos);
}

bool is_tar_archive(std::string_view bytes, bool ended) noexcept {
    // Cut short inside its first header, it is refused as damaged.
    if (bytes.size() < tar_block_size) {
        return ended && ((bytes.size() >= 263 && has_tar_magic(bytes)) || is_cut_tar_header(bytes));
    }
    // Zeros to the end: an empty archive, of any blocking factor.
    if (bytes.find_first_not_of('\0') == std::string_view::npos) return ended;
    return is_tar_header(bytes.substr(0, tar_block_size));
}

ChosenSource choose_source(FileBytes& file, bool files_by_time) { return choose(file, &file, 0, files_by_time); }

ChosenSource choose_entry_source(ByteSource& entry, unsigned depth) { return choose(entry, nullptr, depth, false); }

}  // namespace plovex
