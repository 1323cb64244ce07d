#pragma once
// The first bytes of an input, read ahead to tell its format (the file's,
// to tell a compression; its text's, to tell a tar archive from a log), and
// kept, so that what reads it after the look loses none of them, from a
// pipe too.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/byte_source.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

class TextStart final : public ByteSource {
public:
    // The most that look() reads: the blocks of an empty tar archive as
    // tar writes it (10240 bytes of zeros), and one byte more.
    static constexpr std::size_t most_looked_at = 10241;

    // has_buffer() tells whether there was memory for the bytes looked at.
    explicit TextStart(ByteSource& text) noexcept : text_(text), looked_at_(allocate(most_looked_at)) {}
    bool has_buffer() const noexcept { return looked_at_ != nullptr; }

    // Reads until `size` bytes (at most most_looked_at) were looked at or
    // the text ends: 0, or EINTR when a stop signal came while it waited. A
    // read that fails leaves its errno to the first read(), so that the run
    // reports it as the reading's.
    int look(std::size_t size);
    // After bytes that are all zeros, reads on while the text is zeros,
    // keeping their count, not them (an empty tar of any blocking factor
    // is nothing but zeros; so is the start of a log that a copy and
    // truncate left sparse): looked_at() is then the bytes after them, up
    // to most_looked_at. 0 or EINTR, as look().
    int look_through_zeros();
    std::uint64_t zeros_passed() const noexcept { return zeros_passed_; }
    std::string_view looked_at() const noexcept { return {looked_at_.get(), looked_at_length_}; }
    // True once look() met the end of the text.
    bool ended() const noexcept { return ended_; }
    // The errno of a first read that failed, before any byte came; else 0.
    int first_read_error() const noexcept { return looked_at_length_ == 0 && zeros_passed_ == 0 ? look_error_ : 0; }

    ssize_t read(char* to, std::size_t size) override;
    ByteSource& reader() noexcept override {
        const bool spent = zeros_given_ == zeros_passed_ && given_ == looked_at_length_ && look_error_ == 0;
        if (spent) return text_.reader();
        return *this;
    }
    std::string_view damage() const noexcept override { return text_.damage(); }
    int verify_rest() override { return text_.verify_rest(); }

private:
    ByteSource& text_;
    Memory looked_at_;
    std::uint64_t zeros_passed_ = 0;
    std::uint64_t zeros_given_ = 0;
    std::size_t looked_at_length_ = 0;
    std::size_t given_ = 0;  // of the bytes looked at
    int look_error_ = 0;
    bool ended_ = false;
};

}  // namespace plovex
