#pragma once
// The run's input, opened where its text is chosen: the file (by name, or
// standard input for "-"), what its bytes are (told once, by their first
// bytes, never by the name), the decoder or the archive over them, and the
// stream the passes read.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "input/chosen_source.hpp"
#include "input/file_bytes.hpp"
#include "input/file_times.hpp"
#include "input/input_stream.hpp"
#include "platform/failure.hpp"
#include "platform/open_file.hpp"

namespace plovex {

class Input {
public:
    // Opens the file named `name` and chooses its text, before the output
    // is opened: an input that cannot be read leaves the output as it was.
    // The stream's buffer is taken here too, so that a run short of memory
    // changes nothing. Nothing, or why it cannot be read (interrupted: a
    // stop signal came first, or while the open or the first look waited).
    // `files_apart`: the files of an archive are wanted oldest first: read
    // so in place where the archive allows (files_in_time_order()), else
    // the stream ends at the end of each file, and next_file() goes on to
    // the next (see ByteSource).
    Failure open(const char* name, bool files_apart = false);

    // Once the output is open, for the reading: a regular file is watched
    // for a cut while it is read; before a read of a pipe, a FIFO or a
    // terminal would wait, `waiting(context)` is called.
    void watch(void (*waiting)(void* context) noexcept, void* context) noexcept;

    const OpenFile& file() const noexcept { return file_; }
    // How much text there will be, as far as the file tells it before it is
    // read: its size, or more when its compression tells the text's.
    std::uint64_t text_size_told() const noexcept {
        return std::max(static_cast<std::uint64_t>(file_.status.size), chosen_.text_size);
    }
    InputStream& stream() noexcept { return *stream_; }
    // What the text read so far tells of its files.
    const FileTimes& times() const noexcept { return *times_; }
    FileTimes& times() noexcept { return *times_; }
    bool is_archive() const noexcept { return chosen_.archive != nullptr; }
    // The archive's files come oldest first, as open() was asked to take
    // them apart: read so in place, they are one text.
    bool files_in_time_order() const noexcept { return chosen_.files_in_time_order; }

    // Nothing, or why the file could not be closed.
    Failure close() noexcept;

private:
    OpenFile file_;
    std::optional<FileBytes> bytes_;
    ChosenSource chosen_;
    std::optional<FileTimes> times_;
    std::optional<InputStream> stream_;
};

}  // namespace plovex
