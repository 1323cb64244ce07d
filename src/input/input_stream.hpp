#pragma once
// The input as the converter reads it: blocks of bytes that end at the
// first Ctrl-Z, as the end of the file does. The CRs of a block stay where
// they stand until the records are taken, which drop them.

#include <cstddef>
#include <string_view>

#include "text/byte_scan.hpp"
#include "input/byte_source.hpp"
#include "text/source_record.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

inline constexpr std::size_t input_block_size = 262144;

enum class BlockRead { read, ended, failed, interrupted };

// One read of at most `size` bytes into `to`; `kept` gets how many of them
// count: those before the first end_of_file_mark, which ends the input as
// the end of the file does (BlockRead::ended). A read interrupted by a
// signal is made again, unless a stop signal asked the run to end.
// `source` is then the one to read in its place (ByteSource::reader()).
BlockRead read_block(ByteSource*& source, char* to, std::size_t size, std::size_t& kept);

// What reading behind the bytes carried over gave.
struct Refill {
    std::size_t length;  // of the text: the bytes carried, then those read
    BlockRead reading;   // how the last read ended
    int read_error;      // its errno, when it failed
};

// The one way both passes read: the unfinished record `carried` goes to
// `to` less its CRs (the two may overlap, `to` at or before it), then blocks
// are read behind it until at least `least` bytes were read, the reading
// ends, or the text holds `capacity` bytes. The text_padding bytes after
// the text are cleared: the scanners read them, and memory that is read is
// set.
Refill carry_and_read(ByteSource*& source, char* to, std::string_view carried, std::size_t capacity, std::size_t least);

enum class FillResult { filled, failed, interrupted };

// The input as blocks of bytes read. The records in them are cut by
// take_record() and convert_run(); the stream keeps what they leave.
class InputStream {
public:
    // has_buffer() tells whether there was memory for the stream.
    explicit InputStream(ByteSource& source) noexcept;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    bool has_buffer() const noexcept { return buffer_ != nullptr; }
    // The source read next.
    ByteSource& source() const noexcept { return *source_; }

    // The bytes read and not yet taken: the record carried over without its
    // CRs, then the last block read as it stands, nothing from the first
    // Ctrl-Z on. They are followed by text_padding readable bytes. skip()
    // takes the first `length` of them, whole records only.
    std::string_view pending() const noexcept { return {buffer_.get() + begin_, end_ - begin_}; }
    void skip(std::size_t length) noexcept { begin_ += length; }
    // True once the end of the input (or its first Ctrl-Z) has been read.
    bool at_end() const noexcept { return at_end_; }

    // At the end of one file of an archive taken apart: the stream starts
    // again at the next one; false when there is none.
    bool next_file() {
        begin_ = 0;
        end_ = 0;
        at_end_ = false;
        return source_->next_file();
    }

    // Keeps the bytes not yet taken (an unfinished record, less its CRs,
    // which are dropped anyway) and reads one block behind them.
    FillResult fill();
    // Once the text ended: the rest of the data that holds its end read and
    // checked (ByteSource::verify_rest()); filled when it is whole.
    FillResult verify_rest();
    // Why the reading failed: the damage of the data in its words, or the
    // failed read's errno. A pass that reads the source itself records its
    // read's errno here.
    Failure failure() const noexcept { return source_->failure_of(read_error_); }
    void record_read_error(int error_number) noexcept { read_error_ = error_number; }

private:
    // Room for an unfinished record carried over (shorter than
    // max_record_length once its CRs are dropped) and one block; the
    // buffer has the scanners' padding behind it.
    static constexpr std::size_t capacity_ = max_record_length + input_block_size;

    ByteSource* source_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int read_error_ = 0;
    Memory buffer_;
};

}  // namespace plovex
