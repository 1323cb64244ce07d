/*
 * Words a decoder's reasons for refusing a member in a fixed buffer, without allocating, and keeps
 * the length beside it.
 */
#include "member_decoder.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace plovex {
namespace {

// Text that does not fit is cut off; no NUL is added, so callers need the returned length.
std::size_t put(char* to, std::size_t size, std::initializer_list<std::string_view> parts) noexcept {
    std::size_t length = 0;
    for (const std::string_view part : parts) {
        const std::size_t count = std::min(part.size(), size - length);
        std::copy_n(part.data(), count, to + length);
        length += count;
    }
    return length;
}

// A 64-bit value has at most 20 digits, so to_chars always has room. The view points into the
// object itself, so a copy would still refer to the original's digits.
struct Number {
    char digits[24]{};
    std::string_view text;
    explicit Number(std::uint64_t value) noexcept
            : text(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)) {}
};

}  // namespace

MemberDecoder::Step MemberDecoder::refuse_size(std::string_view what, std::uint64_t bytes) noexcept {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Rounded up, so 64 MiB and one byte shows as 65, not as a limit of 64.
    const Number needed((bytes + mib - 1) / mib);
    const Number limit(memory_limit / mib);
    refusal_length_ = put(refusal_, sizeof refusal_,
                          {"the ", member_name(), " needs ", what, needed.text, " MiB, more than the ", limit.text, " MiB allowed"});
    return Step::refused;
}

MemberDecoder::Step MemberDecoder::refuse_number(std::string_view what, std::uint64_t number) noexcept {
    const Number value(number);
    refusal_length_ = put(refusal_, sizeof refusal_, {"the ", member_name(), " needs ", what, value.text});
    return Step::refused;
}

}  // namespace plovex
