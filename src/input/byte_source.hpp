#pragma once
// The input's bytes as the passes read them: the file's own, or the text a
// compressed file holds. The passes never learn which.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

#include "platform/failure.hpp"

namespace plovex {

class ByteSource {
public:
    // The longest damage(): room for a reason that names a file inside an
    // archive.
    static constexpr std::size_t note_size = Failure::reason_size;

    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // At most `size` bytes into `to`: their count, 0 at the end, or -1 with
    // errno (EINTR when a signal interrupted a read, which may be made
    // again; EIO with damage() set when the compressed data is damaged).
    // The bytes that came out before a failure are given before it.
    virtual ssize_t read(char* to, std::size_t size) = 0;

    // After the text ended before the data did (at a Ctrl-Z): the rest of
    // the member, frame or stream that holds that end is read and checked,
    // so that only checked text ends a run well. 0, or -1 with errno as
    // read() fails.
    virtual int verify_rest() { return 0; }

    // The source to read in this one's place from now on: itself, or, for a
    // look-ahead whose bytes are all given, the one behind it. Readers take
    // it after each read, so that a look-ahead leaves the read path once
    // the format is told.
    virtual ByteSource& reader() noexcept { return *this; }

    // An archive's text is its files' texts one after the other, the bytes
    // of one read all of one file. How many files have begun (the count
    // moves on with the first bytes of each) and the name of the one the
    // last bytes came from. Any other input is one file, without a name.
    virtual std::uint64_t files_begun() const noexcept { return 0; }
    virtual std::string_view file_name() const noexcept { return {}; }

    // For a run that takes the files apart: from now on read() ends (gives
    // 0) at the end of each file, and next_file() goes on to the next one,
    // false when there is none (when it fails, the next read says why).
    virtual void stop_at_file_ends() noexcept {}
    virtual bool next_file() { return false; }

    // How many bytes read() will give, as an archive's header tells it of
    // its file: 0 when nothing tells it.
    virtual std::uint64_t size_told() const noexcept { return 0; }

    // Where byte `offset` of what read() gives stands in the bytes it is
    // read from: the same place, but for bytes given in another order.
    virtual std::uint64_t place_of(std::uint64_t offset) const noexcept { return offset; }

    // What is wrong with the data, once read() failed on it; empty when the
    // file itself failed. A source over another may give the other's.
    virtual std::string_view damage() const noexcept { return {damage_, damage_length_}; }

    // Why a read or a check that failed with `error_number` failed: the
    // damage in its words when the data is damaged (EIO, noted), else the
    // failed call's errno.
    Failure failure_of(int error_number) const noexcept {
        const std::string_view words = damage();
        return error_number == EIO && !words.empty() ? Failure::because({words}) : Failure::of_errno(error_number);
    }

protected:
    // "TEXT at byte OFFSET", or TEXT, into damage().
    void note_damage(std::string_view text, std::uint64_t offset) noexcept;
    void note_damage(std::string_view text) noexcept;

private:
    char damage_[note_size]{};
    std::size_t damage_length_ = 0;
};

}  // namespace plovex
