#pragma once
// Texts made in fixed buffers, for the messages and reasons that must be
// made without memory of their own: pieces one after another, and numbers.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace plovex {

// The texts one after another into `to`, cut to fit with their NUL: the
// length written, the NUL aside.
inline std::size_t put_text(char* to, std::size_t size, std::initializer_list<std::string_view> texts) noexcept {
    std::size_t length = 0;
    for (const std::string_view text : texts) {
        const std::size_t take = text.size() < size - 1 - length ? text.size() : size - 1 - length;
        if (take > 0) std::memcpy(to + length, text.data(), take);
        length += take;
    }
    to[length] = '\0';
    return length;
}

// A number as the console prints it: decimal, no sign, no fill.
class Decimal {
public:
    explicit Decimal(std::uint64_t value) noexcept
            : end_(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr) {}
    operator std::string_view() const noexcept { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

private:
    char digits_[24]{};
    char* end_;
};

}  // namespace plovex
