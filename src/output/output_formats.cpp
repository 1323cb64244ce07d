/*
 * Compares the end of a name with four suffixes in turn and returns a function that makes the
 * codec, so choosing a format allocates nothing.
 */
#include "output/output_formats.hpp"

#include <algorithm>
#include <cctype>

#include "formats/bzip2_format.hpp"
#include "formats/gzip_format.hpp"
#include "formats/xz_format.hpp"
#include "formats/zstd_format.hpp"

namespace plovex {
namespace {

// `suffix` must be given in lower case, since only the characters of `name` are lowered: "LOG.GZ"
// matches ".gz".
bool ends_with_any_case(std::string_view name, std::string_view suffix) noexcept {
    // Checked first, so that the subtraction below never reaches before the start of a shorter
    // name.
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

MakeCodec codec_for_name(std::string_view name) noexcept {
    if (ends_with_any_case(name, ".gz")) return gzip_codec;
    if (ends_with_any_case(name, ".zst")) return zstd_codec;
    if (ends_with_any_case(name, ".xz")) return xz_codec;
    if (ends_with_any_case(name, ".bz2")) return bzip2_codec;
    // On null, OutputSink::take_format_of() sets up no members and still succeeds.
    return nullptr;
}

}  // namespace plovex
