#pragma once
// The output as the converter writes it, in blocks, every byte out or the
// stream failed: lines put in place with their CR LF by the passes, or text
// whose every LF write_text() turns into CR LF.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/byte_scan.hpp"
#include "formats/compressed_members.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

// Larger writes cost the kernel less here (see BENCHMARKS.md).
inline constexpr std::size_t output_buffer_size = 2097152;

// Space is taken ahead of the writes by as much as has been written, within
// these bounds: enough to make the writes cheap (measured), little enough
// that a run that ends early leaves no more than that to give back.
inline constexpr std::uint64_t least_space_ahead = std::uint64_t{1} << 20;
inline constexpr std::uint64_t most_space_ahead = std::uint64_t{8} << 20;

// When the stream writes its buffer besides when it is full: a console on
// a terminal shows each line as it is ended; a console redirected to a file
// or a pipe is written once console_bytes_held are held, or at the first
// text after console_seconds_held, as stdio would, so that `tail -f`
// shows the marks as they come.
enum class Buffering { full, line, timed };
inline constexpr std::size_t console_bytes_held = 4096;
inline constexpr long console_seconds_held = 1;

class OutputStream {
public:
    // More places of lines held than this are copied into the buffer.
    static constexpr int most_held_places = 3;

    // has_buffer() tells whether there was memory for the stream. The buffer
    // is not cleared: only bytes written are read, and pages never touched
    // (a console's, mostly) stay out of memory.
    explicit OutputStream(int fd, Buffering buffering = Buffering::full) noexcept
            : fd_(fd), buffering_(buffering), buffer_(allocate(output_buffer_size + text_padding)) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool has_buffer() const noexcept { return buffer_ != nullptr; }
    int fd() const noexcept { return fd_; }

    // Writes text with every LF as CR LF, or as LF alone once
    // end_text_lines_with_lf() was called.
    void write_text(std::string_view text);
    void end_text_lines_with_lf() noexcept { text_line_end_ = "\n"; }

    // Room for `length` bytes (at most output_buffer_size) written as they
    // stand, for callers that put the CR LF themselves; commit() takes them.
    // The room is followed by text_padding bytes that may be written over.
    char* reserve(std::size_t length) {
        if (held_count_ != 0) keep_held();
        if (output_buffer_size - used_ < length) flush();
        return buffer_.get() + used_;
    }
    void commit(const char* end) noexcept { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    // The end of the room reserve() gives.
    const char* room_end() const noexcept { return buffer_.get() + output_buffer_size; }

    // Appends whole lines, each ending in LF and at most line_room bytes
    // long, with the very writes that reserving line_room and committing
    // each line in turn makes. The lines are not copied but held where they
    // stand until they are written (one write, gathered from the places
    // held): the caller leaves the bytes from held_from() on unchanged, or
    // calls keep_held(). Returns how much of `lines` is taken: all of it,
    // unless a write failed; then up to the end of the piece whose write
    // failed.
    std::size_t put_lines(std::string_view lines, std::size_t line_room);
    // Copies the lines held into the buffer, so that their places are free.
    void keep_held() noexcept;

    // Bytes given to the stream so far: written, in the buffer, or held.
    std::uint64_t position() const noexcept { return bytes_written_ + used_ + held_length_; }
    // The position of the first byte held where the caller put it; the
    // places of the bytes before it are free again.
    std::uint64_t held_from() const noexcept { return bytes_written_ + used_; }

    // For a regular file: the space of the writes to come is taken ahead of
    // them, in pieces that grow with the output, which makes each write cost
    // the kernel less than taking its blocks one by one (see BENCHMARKS.md).
    // What is taken and not written lies past the end of the file until the
    // file is cut to its length. A file system that takes none is written as
    // any other file.
    void take_space_ahead() noexcept { taking_space_ = true; }

    // The blocks the stream flushes become members of a compressed file,
    // written in order as they are compressed: every write is then of whole
    // members, and unfinished_line() counts the bytes of a member that a
    // failed write left unfinished.
    void compress_into(CompressedMembers& members) noexcept { members_ = &members; }
    // The members, for an output that is compressed.
    const CompressedMembers* members() const noexcept { return members_; }

    // After the first failed write nothing more is written and failed() stays
    // true. A write interrupted or cut short after a second interrupt is
    // given up: failed() and abandoned() are then true.
    bool flush();
    // Flushes, and writes every member still being compressed (one, for an
    // output that had no line, so that the file is a whole archive).
    bool finish();
    bool failed() const noexcept { return failed_; }
    // The errno of the write that failed.
    int error() const noexcept { return error_; }
    bool abandoned() const noexcept { return abandoned_; }

    // The bytes after the last LF that reached the file: the start of a line
    // a failed write left unfinished.
    std::size_t unfinished_line() const noexcept { return unfinished_line_; }

private:
    void hold(const char* lines, std::size_t length) noexcept;
    void give_members(iovec* parts, int count);
    void write_member(const CompressedMembers::Member& member);
    bool held_too_long() noexcept;
    void write_all(iovec* parts, int count);
    void take_space_for(std::size_t length) noexcept;

    int fd_;
    Buffering buffering_;
    std::string_view text_line_end_ = "\r\n";
    bool failed_ = false;
    int error_ = 0;
    bool abandoned_ = false;
    std::size_t used_ = 0;  // of the buffer; the lines held follow them
    iovec held_[most_held_places]{};
    int held_count_ = 0;
    std::size_t held_length_ = 0;
    std::size_t unfinished_line_ = 0;
    bool taking_space_ = false;
    std::uint64_t bytes_written_ = 0;  // from the start of the file
    std::uint64_t space_taken_ = 0;    // from the start of the file
    CompressedMembers* members_ = nullptr;
    long last_flush_second_ = 0;  // of the monotonic clock, for Buffering::timed
    Memory buffer_;
};

}  // namespace plovex
