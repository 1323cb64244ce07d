#pragma once
// The run's output, opened where its format is chosen: the file (by name,
// or through the standard descriptor whose file the name reaches), and the
// sink the passes write, plain or compressed as the name asks.

#include <optional>

#include "output/output_sink.hpp"
#include "output/pieces.hpp"
#include "platform/failure.hpp"
#include "platform/open_file.hpp"
#include "platform/standard_files.hpp"

namespace plovex {

class Output {
public:
    // Opens the output that `target` looked at, not emptied: a second name
    // for the input must be refused before anything of it is lost. A file
    // this run creates is known, so that a run that stops before
    // converting can remove it. Nothing, or why it cannot be opened.
    Failure open(const OutputTarget& target);

    // Whether the output is the file `input` is (a regular file, by another
    // name or through a standard descriptor).
    bool is_the_file_of(const OpenFile& input) const noexcept;

    // Locked against other runs, given its sink in the format its name
    // asks for (compressed on every CPU when `in_parallel`), and emptied.
    // Nothing, or why not: a run that stops here leaves no file that it
    // created (one that cannot be removed stays empty), and a file that
    // another run writes as it was.
    // `in_pieces`: the sink writes the pieces of the output (Pieces) into a
    // scratch file beside it, and join() puts them into the file.
    Failure start(bool in_parallel, bool in_pieces = false);

    // In pieces: the lines given to the sink since the last piece ended are
    // the next piece, its first record's time `time` (none when it has no
    // line). Nothing, or why not: a failed write, or no memory.
    Failure end_piece(std::uint64_t time);
    // In pieces, once the last has ended: they are joined into the file,
    // oldest first. Nothing, or why the joining stopped (EINTR: a stop
    // signal); close() then leaves the pieces joined whole.
    Failure join();

    const OpenFile& file() const noexcept { return file_; }
    OutputSink& sink() noexcept { return *sink_; }

    // Flushed, cut to its whole lines (in pieces: its whole pieces; a
    // compressed file of none given an empty member) and closed: nothing,
    // or the first failure (that of a write, when one failed).
    Failure close();

private:
    Failure ready(bool in_parallel, int sink_fd);
    Failure close_pieces();

    const char* name_ = nullptr;
    OpenFile file_;
    std::optional<OutputSink> sink_;
    FileDescriptor scratch_;  // the pieces', in pieces
    Pieces pieces_;
    std::uint64_t piece_start_ = 0;
    Failure pieces_failure_;
    std::uint64_t joined_ = 0;   // bytes of the whole pieces joined
    std::uint64_t written_ = 0;  // bytes joined, a piece cut short counted
};

}  // namespace plovex
