/*
 * Matches data and output names against one constant table. Each row pairs a test of the first
 * bytes with a decoder maker, a codec maker and a suffix. Input goes from its bytes to a format,
 * then from that format to a row that can decode it; output goes from a name's suffix straight to
 * a codec maker. Nothing here changes after compilation, so the lookups need no order or locking.
 */
#include "formats/format_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "formats/bzip2_format.hpp"
#include "formats/gzip_format.hpp"
#include "formats/xz_format.hpp"
#include "formats/zstd_format.hpp"

namespace plovex {
namespace {

using namespace std::string_view_literals;

bool is_gzip(std::string_view bytes) noexcept { return bytes.starts_with("\x1f\x8b"sv); }

bool is_compress(std::string_view bytes) noexcept { return bytes.starts_with("\x1f\x9d"sv); }

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool is_zstd(std::string_view bytes) noexcept {
    // A zip also begins with 0x50 ('P'), but its second byte is 'K', not 0x2a, so the two marks
    // cannot both match.
    return bytes.starts_with("\x28\xb5\x2f\xfd"sv) ||
           (bytes.size() >= 4 && (static_cast<unsigned char>(bytes[0]) & 0xf0) == 0x50 && bytes.substr(1, 3) == "\x2a\x4d\x18"sv);
}

// The literal is split because \xfd7 would be read as one hex escape; sv keeps the final zero in
// the comparison.
bool is_xz(std::string_view bytes) noexcept { return bytes.starts_with("\xfd" "7zXZ\0"sv); }

// "BZh", the block size, then the magic of the first block or of the end.
bool is_bzip2(std::string_view bytes) noexcept {
    // The size test comes first: bytes[3] and substr(4, 6) need all ten bytes.
    return bytes.size() >= format_mark_size && bytes.starts_with("BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9' &&
           (bytes.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || bytes.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

// A local header, an empty archive's end, or a split archive's mark.
bool is_zip(std::string_view bytes) noexcept {
    return bytes.starts_with("PK\3\4"sv) || bytes.starts_with("PK\5\6"sv) || bytes.starts_with("PK\7\10"sv);
}

// Suffixes must be lower case, since only the name's letters are lowered when compared.
constexpr std::array rows{
    FormatRow{InputFormat::gzip, is_gzip, gzip_decoder, gzip_codec, ".gz"},
    FormatRow{InputFormat::compress, is_compress, nullptr, nullptr, {}},
    FormatRow{InputFormat::zstd, is_zstd, zstd_decoder, zstd_codec, ".zst"},
    FormatRow{InputFormat::xz, is_xz, xz_decoder, xz_codec, ".xz"},
    FormatRow{InputFormat::bzip2, is_bzip2, bzip2_decoder, bzip2_codec, ".bz2"},
    FormatRow{InputFormat::zip, is_zip, nullptr, nullptr, {}},
};

bool ends_with_any_case(std::string_view name, std::string_view suffix) noexcept {
    // The size test keeps the iterator from going before the name's start.
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::span<const FormatRow> format_table() noexcept { return rows; }

InputFormat format_of_content(std::string_view bytes) noexcept {
    for (const FormatRow& row : rows) {
        if (row.starts(bytes)) return row.format;
    }
    return InputFormat::text;
}

const FormatRow* member_format(InputFormat format) noexcept {
    for (const FormatRow& row : rows) {
        if (row.format == format && row.decoder != nullptr) return &row;
    }
    return nullptr;
}

MakeCodec codec_for_name(std::string_view name) noexcept {
    for (const FormatRow& row : rows) {
        // An empty suffix matches every name, so rows without a codec must be passed over.
        if (row.codec != nullptr && ends_with_any_case(name, row.suffix)) return row.codec;
    }
    return nullptr;
}

}  // namespace plovex
