#pragma once
// What every compressed input shares: its compressed bytes read from the
// file in blocks, the place reached in them for the damage notes, and the
// failure that the text before it is given ahead of.

#include <cstddef>
#include <cstdint>

#include "byte_source.hpp"
#include "system_calls.hpp"

namespace plovex {

class CompressedSource : public ByteSource {
public:
    // has_buffer() tells whether there was memory for the compressed blocks.
    explicit CompressedSource(ByteSource& file) noexcept
            : file_(file), buffer_(allocate(compressed_block_size)) {}
    bool has_buffer() const noexcept { return buffer_ != nullptr; }

    ssize_t read(char* to, std::size_t size) final;

protected:
    enum class Decoded { more, ended, damaged };
    // Decodes into `to` what the compressed bytes at next() give, taking
    // them with take(); Decoded::ended at the end of the data, damaged after
    // note_damage(). `produced` counts the bytes put at `to`.
    virtual Decoded decode(char* to, std::size_t size, std::size_t& produced) = 0;

    const unsigned char* next() const noexcept { return reinterpret_cast<const unsigned char*>(buffer_.get()) + begin_; }
    std::size_t available() const noexcept { return end_ - begin_; }
    void take(std::size_t count) noexcept {
        begin_ += count;
        offset_ += count;
    }
    // The compressed bytes taken so far.
    std::uint64_t offset() const noexcept { return offset_; }
    // True once the file has no more bytes to read.
    bool input_ended() const noexcept { return input_ended_; }

    // Reads behind the bytes not yet taken until at least `least` of them
    // are there or the file ends: false when the reading failed (errno).
    bool ensure(std::size_t least);

    // After a whole member or frame: zeros are skipped, as gzip does, and
    // what follows them is the next member when its first `mark_size`
    // bytes are a member's mark (`is_mark`); anything else is garbage,
    // ignored with a warning, as gzip does. Decoded::more when a member
    // follows at next(), Decoded::ended at the end; a failed read gives
    // Decoded::more with failed_read() set.
    Decoded next_member(std::size_t mark_size, bool (*is_mark)(const unsigned char* bytes) noexcept);
    bool failed_read() const noexcept { return read_failed_; }
    // The start of the member being decoded, for the damage notes.
    std::uint64_t member_start() const noexcept { return member_start_; }

private:
    static constexpr std::size_t compressed_block_size = 131072;

    ByteSource& file_;
    Memory buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t member_start_ = 0;
    bool input_ended_ = false;
    bool read_failed_ = false;
    int error_ = 0;                 // of a failed read
    bool ended_ = false;            // the data ended: read() gives 0
    bool damaged_ = false;          // read() fails with EIO from now on
};

}  // namespace plovex
