#pragma once
// Text streams as the converter sees them: input without CR bytes and ending
// at the first Ctrl-Z, cut into records; output with every LF as CR LF.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>

#include "byte_scan.hpp"

namespace plovex {

// The system calls under the streams, in one table so that tests can put
// failing ones in their place.
struct SystemCalls {
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* buffer, std::size_t size);
    ssize_t (*writev)(int fd, const iovec* parts, int count);
    int (*close)(int fd);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
};
extern SystemCalls system_calls;

// Owns one open file descriptor. The destructor closes without a report;
// callers that must know whether closing worked call close() first.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Never retried: on Linux the descriptor is released even when close fails.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// A record is at most this many characters: the line buffer less its NUL.
inline constexpr std::size_t max_record_length = 2047;
inline constexpr std::size_t input_block_size = 262144;
// Larger writes cost the kernel less here (see BENCHMARKS.md).
inline constexpr std::size_t output_buffer_size = 2097152;

enum class BlockRead { read, ended, failed, interrupted };

// One read of at most `size` bytes into `to`; `kept` gets how many of them
// count: those before the first Ctrl-Z, which ends the input as the end of
// the file does (BlockRead::ended). A read interrupted by a signal is tried
// again, unless a stop signal asked the run to end.
BlockRead read_block(int fd, char* to, std::size_t size, std::size_t& kept);

// Copies [from, end) to `to` (which may be `from` or before it) less its
// CRs, which are dropped wherever they stand; returns the copy's end.
char* copy_without_carriage_returns(char* to, const char* from, const char* end) noexcept;

enum class FillResult { filled, failed, interrupted };

// The input as blocks of bytes read. The records in them are cut by
// take_record() and convert_run(); the stream keeps what they leave.
class InputStream {
public:
    explicit InputStream(int fd) noexcept : fd_(fd) {}
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // The bytes read and not yet taken, as read: CRs in place, nothing from
    // the first Ctrl-Z on. They are followed by text_padding readable bytes.
    // skip() takes the first `length` of them, whole records only.
    std::string_view pending() const noexcept { return {buffer_ + begin_, end_ - begin_}; }
    void skip(std::size_t length) noexcept { begin_ += length; }
    // True once the end of the input (or its first Ctrl-Z) has been read.
    bool at_end() const noexcept { return at_end_; }

    // Keeps the bytes not yet taken (an unfinished record, less its CRs,
    // which are dropped anyway) and reads one block behind them.
    FillResult fill();

private:
    int fd_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    // Room for an unfinished record carried over (at most 2046 characters
    // once its CRs are dropped), plus one block, plus the padding the
    // record scanners read past a record's end.
    static constexpr std::size_t capacity_ = max_record_length + input_block_size;
    char buffer_[capacity_ + text_padding]{};
};

class OutputStream {
public:
    // The buffer is not cleared: only bytes written are read, and pages never
    // touched (a console's, mostly) stay out of memory.
    OutputStream(int fd, bool line_buffered)
        : fd_(fd), line_buffered_(line_buffered), buffer_(new char[output_buffer_size + text_padding]) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Writes text with every LF as CR LF.
    void write_text(std::string_view text);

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
    // held): the caller leaves them unchanged while holds() says so, or
    // calls keep_held(). Returns how much of `lines` is taken: all of it,
    // unless a write failed; then up to the end of the piece whose write
    // failed.
    std::size_t put_lines(std::string_view lines, std::size_t line_room);
    // Whether lines held lie in [begin, end).
    bool holds(const char* begin, const char* end) const noexcept;
    // Copies the lines held into the buffer, so that their places are free.
    void keep_held() noexcept;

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
    bool failed() const noexcept { return failed_; }
    bool abandoned() const noexcept { return abandoned_; }

    // The bytes after the last LF that reached the file: the start of a line
    // a failed write left unfinished.
    std::size_t unfinished_line() const noexcept { return unfinished_line_; }

private:
    void hold(const char* lines, std::size_t length) noexcept;
    void write_all(iovec* parts, int count);
    void take_space_for(std::size_t length) noexcept;

    // More places than this are copied into the buffer: each is a chunk of
    // the parallel pass, which cannot be reused while its lines are held.
    static constexpr int most_held_ = 3;

    int fd_;
    bool line_buffered_;
    bool failed_ = false;
    bool abandoned_ = false;
    std::size_t used_ = 0;  // of the buffer; the lines held follow them
    iovec held_[most_held_]{};
    int held_count_ = 0;
    std::size_t held_length_ = 0;
    std::size_t unfinished_line_ = 0;
    bool taking_space_ = false;
    std::uint64_t written_ = 0;      // bytes, from the start of the file
    std::uint64_t space_taken_ = 0;  // from the start of the file
    std::unique_ptr<char[]> buffer_;
};

}  // namespace plovex
