#pragma once
// The first bytes of an input, read ahead to tell its format (the file's,
// to tell a compression; its text's, to tell a tar archive from a log), and
// kept, so that what reads it after the look loses none of them, from a
// pipe too.

#include <cstddef>
#include <string_view>

#include "platform/byte_source.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

class TextStart final : public ByteSource {
public:
    // The most that look() reads: the blocks of an empty tar archive, as tar
    // writes it with a blocking factor up to 256 (128 KiB of zeros; 10 KiB
    // by default), and one byte more.
    static constexpr std::size_t most_looked_at = 256 * 512 + 1;

    // What every text is looked at for: its format, or a tar's first
    // header. Only zeros are looked at further, in a larger buffer.
    static constexpr std::size_t first_looked_at = 10241;

    // has_buffer() tells whether there was memory for the bytes looked at.
    explicit TextStart(ByteSource& text) noexcept : text_(text), looked_at_(allocate(first_looked_at)) {}
    bool has_buffer() const noexcept { return looked_at_ != nullptr; }

    // Reads until `size` bytes (at most most_looked_at) were looked at or
    // the text ends: 0, or EINTR when a stop signal came while it waited,
    // or ENOMEM without memory to look that far. A
    // read that fails leaves its errno to the first read(), so that the run
    // reports it as the reading's.
    int look(std::size_t size);
    std::string_view looked_at() const noexcept { return {looked_at_.get(), looked_at_length_}; }
    // True once look() met the end of the text.
    bool ended() const noexcept { return ended_; }
    // The errno of a first read that failed, before any byte came; else 0.
    int first_read_error() const noexcept { return looked_at_length_ == 0 ? look_error_ : 0; }

    ssize_t read(char* to, std::size_t size) override;
    std::string_view damage() const noexcept override { return text_.damage(); }
    int verify_rest() override { return text_.verify_rest(); }

private:
    ByteSource& text_;
    Memory looked_at_;
    std::size_t capacity_ = first_looked_at;
    std::size_t looked_at_length_ = 0;
    std::size_t given_ = 0;  // of the bytes looked at
    int look_error_ = 0;
    bool ended_ = false;
};

}  // namespace plovex
