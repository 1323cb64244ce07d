#pragma once
// The console's text as a run writes it to standard output or standard
// error: every LF of the converter's own texts as CR LF (or LF alone), held
// and written as a terminal or a log that is followed expects, every byte
// out or the stream failed.

#include <cstddef>
#include <string_view>

#include "platform/system_calls.hpp"

namespace plovex {

// When the stream writes what it holds besides when its buffer is full: a
// console on a terminal shows each line as it is ended; a console
// redirected to a file or a pipe is written once console_bytes_held are
// held, or at the first text after console_seconds_held, as stdio would,
// so that `tail -f` shows the marks as they come.
enum class Buffering { full, line, timed };
inline constexpr std::size_t console_bytes_held = 4096;
inline constexpr long console_seconds_held = 1;

class ConsoleStream {
public:
    // The buffer is as large as a run's messages ever grow (the null
    // device's, fully buffered, takes them all).
    static constexpr std::size_t buffer_size = 2097152;

    // has_buffer() tells whether there was memory for the stream. Pages of
    // the buffer never written stay out of memory.
    explicit ConsoleStream(int fd, Buffering buffering = Buffering::full) noexcept
            : fd_(fd), buffering_(buffering), buffer_(allocate(buffer_size)) {}
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    bool has_buffer() const noexcept { return buffer_ != nullptr; }
    int fd() const noexcept { return fd_; }

    // Writes the converter's console text with every LF as CR LF, or as LF
    // alone once end_lines_with_lf() was called.
    void write_text(std::string_view text) { write_lines(text, line_end_); }
    void end_lines_with_lf() noexcept { line_end_ = "\n"; }
    // Writes a text of the kind today's tools print (the help, the version,
    // a reason on standard error) with its LFs as they are.
    void write_text_with_lf(std::string_view text) { write_lines(text, "\n"); }

    // After the first failed write nothing more is written and failed()
    // stays true; error() is its errno.
    bool flush();
    bool failed() const noexcept { return failed_; }
    int error() const noexcept { return error_; }

private:
    void write_lines(std::string_view text, std::string_view line_end);
    void put(std::string_view bytes);
    bool held_too_long() noexcept;

    int fd_;
    Buffering buffering_;
    std::string_view line_end_ = "\r\n";
    bool failed_ = false;
    int error_ = 0;
    std::size_t used_ = 0;
    long last_flush_second_ = 0;  // of the monotonic clock, for Buffering::timed
    Memory buffer_;
};

}  // namespace plovex
