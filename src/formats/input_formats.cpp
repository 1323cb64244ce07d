#include "formats/input_formats.hpp"

#include <cerrno>
#include <new>

#include "formats/archive_reader.hpp"
#include "formats/compress_format.hpp"
#include "formats/compressed_source.hpp"
#include "formats/libarchive_library.hpp"

namespace plovex {
namespace {

bool has_tar_magic(std::string_view block) noexcept {
    using namespace std::string_view_literals;
    const std::string_view magic = block.substr(257, 6);
    return magic == "ustar\0"sv || magic == "ustar "sv;
}

bool is_tar_header(std::string_view block) noexcept {
    if (!has_tar_magic(block)) return false;
    // The checksum, in octal, is the sum of the header's bytes with its own
    // eight counted as spaces.
    unsigned recorded = 0;
    std::size_t i = 148;
    while (i < 156 && block[i] == ' ') ++i;
    for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i) recorded = recorded * 8 + static_cast<unsigned>(block[i] - '0');
    unsigned sum = 8 * ' ';
    for (std::size_t at = 0; at < tar_block_size; ++at) {
        if (at < 148 || at >= 156) sum += static_cast<unsigned char>(block[at]);
    }
    return sum == recorded;
}

// A look ahead over `source`, or none, with `error` ENOMEM.
std::unique_ptr<TextStart> new_start(ByteSource& source, int& error) {
    std::unique_ptr<TextStart> start(new (std::nothrow) TextStart(source));
    if (start != nullptr && start->has_buffer()) return start;
    error = ENOMEM;
    return nullptr;
}

// A text whose first read fails is refused before anything is changed: by
// the reason of its damage (a first header that the decoder refuses), or
// by the failed call's errno.
bool first_read_failed(const TextStart& start, ChosenSource& chosen) noexcept {
    const int error = start.first_read_error();
    if (error == 0) return false;
    chosen.error = error;
    if (error == EIO && !start.damage().empty()) {
        put_text(chosen.refusal, sizeof chosen.refusal, {start.damage()});
        chosen.error = EINVAL;
    }
    return true;
}

// The text chosen for a compressed or plain input: a tar archive's files,
// or the text itself behind its first bytes.
void choose_text(TextStart& start, ChosenSource& chosen) {
    chosen.error = start.look(tar_block_size);
    if (chosen.error == 0 && first_read_failed(start, chosen)) return;
    // Zeros may be an empty tar archive: looked at to its end.
    const std::string_view first = start.looked_at();
    if (chosen.error == 0 && first.size() == tar_block_size && first.find_first_not_of('\0') == std::string_view::npos) {
        chosen.error = start.look(TextStart::most_looked_at);
    }
    if (chosen.error != 0) return;
    if (!is_tar_archive(start.looked_at(), start.ended())) {
        chosen.text = &start;
        return;
    }
    chosen.archive = tar_source(start, chosen.error, chosen.refusal, sizeof chosen.refusal);
    chosen.text = chosen.archive.get();
}

}  // namespace

bool is_tar_archive(std::string_view bytes, bool ended) noexcept {
    // Cut short inside its first header, it is refused as damaged.
    if (bytes.size() < tar_block_size) return ended && bytes.size() >= 263 && has_tar_magic(bytes);
    if (bytes.find_first_not_of('\0') == std::string_view::npos) return ended && bytes.size() < TextStart::most_looked_at;
    return is_tar_header(bytes.substr(0, tar_block_size));
}

ChosenSource choose_source(FileBytes& file) {
    ChosenSource chosen;
    chosen.file_start = new_start(file, chosen.error);
    if (chosen.file_start == nullptr) return chosen;
    TextStart& start = *chosen.file_start;
    if ((chosen.error = start.look(format_mark_size)) != 0 || first_read_failed(start, chosen)) return chosen;
    switch (format_of_content(start.looked_at())) {
    case InputFormat::text: choose_text(start, chosen); return chosen;
    case InputFormat::gzip:
    case InputFormat::zstd:
    case InputFormat::xz:
    case InputFormat::bzip2: chosen.decoder = compressed_source(start); break;
    case InputFormat::compress:
        chosen.decoder = compress_source(start, chosen.error, chosen.refusal, sizeof chosen.refusal);
        if (chosen.error != 0) return chosen;
        break;
    case InputFormat::zip:
        chosen.archive = zip_source(file, start, chosen.error, chosen.refusal, sizeof chosen.refusal);
        chosen.text = chosen.archive.get();
        return chosen;
    }
    if (chosen.decoder == nullptr) {
        chosen.error = ENOMEM;
        return chosen;
    }
    chosen.text_start = new_start(*chosen.decoder, chosen.error);
    if (chosen.text_start != nullptr) choose_text(*chosen.text_start, chosen);
    return chosen;
}

}  // namespace plovex
