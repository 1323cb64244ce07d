#include "formats/format_marks.hpp"

namespace plovex {
namespace {

bool starts_with(std::string_view bytes, std::string_view mark) noexcept { return bytes.substr(0, mark.size()) == mark; }

// "BZh", the block size, then the magic of the first block or of the end.
bool is_bzip2(std::string_view bytes) noexcept {
    using namespace std::string_view_literals;
    return bytes.size() >= format_mark_size && starts_with(bytes, "BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9' &&
           (bytes.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || bytes.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool is_zstd(std::string_view bytes) noexcept {
    using namespace std::string_view_literals;
    return starts_with(bytes, "\x28\xb5\x2f\xfd"sv) ||
           (bytes.size() >= 4 && (static_cast<unsigned char>(bytes[0]) & 0xf0) == 0x50 && bytes.substr(1, 3) == "\x2a\x4d\x18"sv);
}

}  // namespace

InputFormat format_of_content(std::string_view bytes) noexcept {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\x1f\x8b"sv)) return InputFormat::gzip;
    if (starts_with(bytes, "\x1f\x9d"sv)) return InputFormat::compress;
    if (is_zstd(bytes)) return InputFormat::zstd;
    if (starts_with(bytes, "\xfd" "7zXZ\0"sv)) return InputFormat::xz;
    if (is_bzip2(bytes)) return InputFormat::bzip2;
    if (starts_with(bytes, "PK\3\4"sv) || starts_with(bytes, "PK\5\6"sv) || starts_with(bytes, "PK\7\10"sv)) {
        return InputFormat::zip;
    }
    return InputFormat::text;
}

}  // namespace plovex
