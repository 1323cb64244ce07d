#pragma once
// The input's bytes as the passes read them: the file's own, or the text a
// compressed file holds. The passes never learn which.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

namespace plovex {

class ByteSource {
public:
    // The longest damage() or warning(): room for a reason that names a
    // file inside an archive.
    static constexpr std::size_t note_size = 1024;

    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // At most `size` bytes into `to`: their count, 0 at the end, or -1 with
    // errno (EINTR when a signal interrupted a read, which may be made
    // again; EIO with damage() set when the compressed data is damaged).
    // The bytes that came out before a failure are given before it.
    virtual ssize_t read(char* to, std::size_t size) = 0;

    // What is wrong with the data, once read() failed on it; empty when the
    // file itself failed. A source over another may give the other's.
    virtual std::string_view damage() const noexcept { return {damage_, damage_length_}; }
    // What the reading only warned of (trailing garbage, ignored), or empty.
    virtual std::string_view warning() const noexcept { return {warning_, warning_length_}; }

protected:
    // "TEXT at byte OFFSET", or TEXT, into damage() or warning().
    void note_damage(std::string_view text, std::uint64_t offset) noexcept;
    void note_damage(std::string_view text) noexcept;
    void note_warning(std::string_view text, std::uint64_t offset) noexcept;

private:
    static std::size_t note(char* to, std::string_view text, std::uint64_t offset) noexcept;

    char damage_[note_size]{};
    std::size_t damage_length_ = 0;
    char warning_[note_size]{};
    std::size_t warning_length_ = 0;
};

}  // namespace plovex
