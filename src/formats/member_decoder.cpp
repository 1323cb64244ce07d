/*
 * Words the reason for refusing a member into the buffer that refusal() shows, and returns
 * Step::refused so that step() can pass it straight on.
 */
#include "formats/member_decoder.hpp"

#include "text/fixed_text.hpp"

namespace plovex {

MemberDecoder::Step MemberDecoder::refuse_size(std::string_view what, std::uint64_t bytes) noexcept {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Rounding up makes one byte over 128 MiB read as 129 MiB, not as 128 being more than 128.
    refusal_length_ = put_text(refusal_, sizeof refusal_,
                               {"the ", member_name(), " needs ", what, Decimal((bytes + mib - 1) / mib),
                                " MiB, more than the ", Decimal(memory_limit / mib), " MiB allowed"});
    return Step::refused;
}

MemberDecoder::Step MemberDecoder::refuse_number(std::string_view what, std::uint64_t number) noexcept {
    refusal_length_ = put_text(refusal_, sizeof refusal_, {"the ", member_name(), " needs ", what, Decimal(number)});
    return Step::refused;
}

}  // namespace plovex
