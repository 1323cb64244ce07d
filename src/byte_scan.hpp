#pragma once
// Byte work on short runs without a library call: finding a few byte values
// sixteen bytes at a time, and copying a token. SSE2 is part of every x86-64;
// elsewhere, or when PLOVEX_PORTABLE_SCAN is defined, a plain loop gives the
// same answers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(PLOVEX_PORTABLE_SCAN)
#include <emmintrin.h>
#define PLOVEX_SCAN_SSE2 1
#endif

namespace plovex {

inline constexpr std::size_t scan_width = 16;

// Bit i is set when text[i] is one of Bytes; reads exactly scan_width bytes.
template <char... Bytes>
inline unsigned match_mask(const char* text) noexcept {
#ifdef PLOVEX_SCAN_SSE2
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i matches = (... | _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)));
    return static_cast<unsigned>(_mm_movemask_epi8(matches));
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < scan_width; ++i) mask |= static_cast<unsigned>(((text[i] == Bytes) || ...)) << i;
    return mask;
#endif
}

// The matches among the up to scan_width bytes [from, end) of the range
// [begin, end), reading nothing outside that range: a short last piece is
// looked at through the range's last scan_width bytes, and only a range
// shorter than that is read bytewise.
template <char... Bytes>
inline unsigned match_mask(const char* begin, const char* from, const char* end) noexcept {
    const auto left = static_cast<std::size_t>(end - from);
    if (left >= scan_width) return match_mask<Bytes...>(from);
    if (static_cast<std::size_t>(end - begin) >= scan_width) {
        return match_mask<Bytes...>(end - scan_width) >> (scan_width - left);
    }
    unsigned mask = 0;
    for (std::size_t i = 0; i < left; ++i) mask |= static_cast<unsigned>(((from[i] == Bytes) || ...)) << i;
    return mask;
}

// memcpy for the lengths of tokens, with fixed-size moves the compiler
// inlines instead of a call per token. Overlapping moves cover the last
// bytes, so nothing outside either range is read or written.
inline void copy_bytes(char* to, const char* from, std::size_t length) noexcept {
    if (length > 16) {
        for (std::size_t done = 0; done + 16 < length; done += 16) std::memcpy(to + done, from + done, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

}  // namespace plovex
