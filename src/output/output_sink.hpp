#pragma once
// The output as the converter writes it, in blocks, every byte out or the
// sink failed: the lines the passes put in place with their line ends, as
// they stand (plain) or as the members of a compressed file, chosen once
// by the output's name. Only the sink knows which it writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/byte_scan.hpp"
#include "output/compressed_members.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

// Larger writes cost the kernel less here (see BENCHMARKS.md).
inline constexpr std::size_t output_buffer_size = 2097152;

// Space is taken ahead of the writes by as much as has been written, within
// these bounds: enough to make the writes cheap (measured), little enough
// that a run that ends early leaves no more than that to give back.
inline constexpr std::uint64_t least_space_ahead = std::uint64_t{1} << 20;
inline constexpr std::uint64_t most_space_ahead = std::uint64_t{8} << 20;

class OutputSink {
public:
    // More places of lines held than this are copied into the buffer.
    static constexpr int most_held_places = 3;

    // has_buffer() tells whether there was memory for the sink. The buffer
    // is not cleared: only bytes written are read.
    explicit OutputSink(int fd) noexcept : fd_(fd), buffer_(allocate(output_buffer_size + text_padding)) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    bool has_buffer() const noexcept { return buffer_ != nullptr; }

    // The format of the output named `name`: .gz, .zst, .xz or .bz2 (in any
    // case) is written as members compressed on a worker for each CPU
    // (`in_parallel`) or here, every other name as plain text. False when
    // there is no memory for the members; a run then stops before it
    // changes anything.
    bool take_format_of(std::string_view name, bool in_parallel);

    // Room for `length` bytes (at most output_buffer_size) written as they
    // stand, for callers that put the line ends themselves; commit() takes them.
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

    // After the first failed write nothing more is written and failed() stays
    // true. A write interrupted or cut short after a second interrupt is
    // given up: failed() and abandoned() are then true.
    bool flush();
    // Flushes, and writes every member still being compressed (one, for an
    // output that had no line, so that the file is a whole archive).
    bool finish();
    // Flushes, and writes every member given so far: position() is then
    // where the file ends.
    bool drain();
    // For an output made in pieces (a flush ends a member): how many
    // members were given, and, once asked to keep them, where each written
    // ends in the file.
    bool compressed() const noexcept { return members_.has_value(); }
    std::uint64_t members_given() const noexcept { return members_ ? members_->given() : 0; }
    void keep_member_ends() noexcept { keeping_member_ends_ = true; }
    const std::vector<std::uint64_t>& member_ends() const noexcept { return member_ends_; }
    // The bytes of a whole compressed file of no text; none for plain text.
    std::string_view empty_member() const noexcept {
        return members_ ? members_->empty_member() : std::string_view();
    }
    bool failed() const noexcept { return failed_; }
    // The errno of the write that failed.
    int error() const noexcept { return error_; }
    bool abandoned() const noexcept { return abandoned_; }

    // For a regular file, once finished: the file is cut to the lines
    // written. The space taken ahead of the writes and not written is given
    // back, and the start of a line that a failed write left (or of a
    // member, compressed) is cut off, so that the file holds whole lines
    // only. A shared file (`shared`, written from `start`) is cut only for
    // that start of a line, never below `start`, and only while it ends where
    // the writes ended: what others wrote after them stays. A compressed file
    // cut to no member is given an empty one, so that it is still a file its
    // readers take. False with errno when it could not be cut.
    bool cut_to_whole_lines(bool shared, off_t start) const;

private:
    void hold(const char* lines, std::size_t length) noexcept;
    void give_members(iovec* parts, int count);
    void write_member(const CompressedMembers::Member& member);
    void write_all(iovec* parts, int count);
    void take_space_for(std::size_t length) noexcept;

    int fd_;
    bool failed_ = false;
    int error_ = 0;
    bool abandoned_ = false;
    std::size_t used_ = 0;  // of the buffer; the lines held follow them
    iovec held_[most_held_places]{};
    int held_count_ = 0;
    std::size_t held_length_ = 0;
    // The bytes after the last LF that reached the file (compressed: of the
    // member a failed write left unfinished).
    std::size_t unfinished_line_ = 0;
    bool taking_space_ = false;
    std::uint64_t bytes_written_ = 0;  // from the start of the file
    std::uint64_t space_taken_ = 0;    // from the start of the file
    std::optional<CompressedMembers> members_;
    bool keeping_member_ends_ = false;
    std::vector<std::uint64_t> member_ends_;
    Memory buffer_;
};

}  // namespace plovex
