#pragma once
// Byte work on whole chunks instead of single bytes: finding a few byte
// values 64 bytes at a time, and copying a token in 16-byte moves. Both read
// past the end of the text they are given, so that text must be followed by
// text_padding readable bytes (the input buffer has them), and a copy may
// write as far past its end (the output buffer has that room).
//
// SSE2 is part of every x86-64; elsewhere, or when PLOVEX_PORTABLE_SCAN is
// defined, plain loops give the same answers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(PLOVEX_PORTABLE_SCAN)
#include <emmintrin.h>
#define PLOVEX_SCAN_SSE2 1
#endif

namespace plovex {

inline constexpr std::size_t scan_block = 64;
inline constexpr std::size_t text_padding = 2 * scan_block;

// Ctrl-Z: the first one ends the input, as the end of the file does. It is
// the highest of the control bytes the scanners look for.
inline constexpr char end_of_file_mark = '\x1a';

// The one search for a byte: the first or the last `byte` of the `length`
// bytes at `bytes`, or nullptr. The system's sides (os_posix.cpp,
// os_windows.cpp) define them: the C library's where it is fast (glibc's),
// the converter's own where it is a loop of bytes (wine's msvcrt).
const char* find_first_byte(const char* bytes, char byte, std::size_t length) noexcept;
const char* find_last_byte(const char* bytes, char byte, std::size_t length) noexcept;

// Bit i is set when text[i] is one of Bytes, for the scan_block bytes at text.
template <char... Bytes> inline std::uint64_t match_mask(const char* text) noexcept {
#ifdef PLOVEX_SCAN_SSE2
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < scan_block; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i matches = (... | _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches))) << i;
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < scan_block; ++i) {
        mask |= static_cast<std::uint64_t>(((text[i] == Bytes) || ...)) << i;
    }
    return mask;
#endif
}

// Bit i of the result is set when text[i] is a control byte up to
// end_of_file_mark (one compare covers LF, CR, NUL and Ctrl-Z, and tabs
// with them), bit i of `spaces` when it is a space, and with `Escapes` bit i
// of `escapes` when it is a quote or a backslash, which --strict escapes,
// for the scan_block bytes at text.
template <bool Escapes>
inline std::uint64_t scan_masks(const char* text, std::uint64_t& spaces,
                                [[maybe_unused]] std::uint64_t& escapes) noexcept {
    std::uint64_t controls = 0;
    spaces = 0;
    if constexpr (Escapes) escapes = 0;
#ifdef PLOVEX_SCAN_SSE2
    const __m128i last_control = _mm_set1_epi8(end_of_file_mark);
    const __m128i space = _mm_set1_epi8(' ');
    for (std::size_t i = 0; i < scan_block; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Saturating subtraction leaves 0 exactly for the bytes up to the mark.
        const __m128i is_control = _mm_cmpeq_epi8(_mm_subs_epu8(chunk, last_control), _mm_setzero_si128());
        controls |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_control))) << i;
        spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space))))
                  << i;
        if constexpr (Escapes) {
            const __m128i is_escaped =
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
            escapes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_escaped))) << i;
        }
    }
#else
    for (std::size_t i = 0; i < scan_block; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        controls |= static_cast<std::uint64_t>(byte <= static_cast<unsigned char>(end_of_file_mark)) << i;
        spaces |= static_cast<std::uint64_t>(byte == ' ') << i;
        if constexpr (Escapes) escapes |= static_cast<std::uint64_t>(byte == '"' || byte == '\\') << i;
    }
#endif
    return controls;
}

inline std::uint64_t control_mask(const char* text, std::uint64_t& spaces) noexcept {
    std::uint64_t no_escapes = 0;
    return scan_masks<false>(text, spaces, no_escapes);
}
inline std::uint64_t control_mask(const char* text, std::uint64_t& spaces, std::uint64_t& escapes) noexcept {
    return scan_masks<true>(text, spaces, escapes);
}

// The first of Bytes among the `length` bytes at text, or text + length.
template <char... Bytes> inline const char* find_first_of(const char* text, std::size_t length) noexcept {
    for (std::size_t offset = 0; offset < length; offset += scan_block) {
        if (const std::uint64_t mask = match_mask<Bytes...>(text + offset)) {
            const std::size_t found = offset + static_cast<std::size_t>(std::countr_zero(mask));
            return text + (found < length ? found : length);
        }
    }
    return text + length;
}

// Copies `length` bytes as one move of Head bytes and then Step at a time,
// so that a length of at most Head takes no branch: up to Head bytes past
// the end of both ranges are read and written (Head for an empty text).
template <std::size_t Head, std::size_t Step = 16>
inline char* copy_padded(char* to, const char* from, std::size_t length) noexcept {
    static_assert(Head <= text_padding && Step <= Head);
    std::memcpy(to, from, Head);
    for (std::size_t done = Head; done < length; done += Step) std::memcpy(to + done, from + done, Step);
    return to + length;
}

}  // namespace plovex
