#pragma once
// What the passes read of an input, or of a file inside an archive: the
// chain of sources that gives its text, told by its first bytes.

#include <memory>

#include "input/byte_source.hpp"
#include "input/text_start.hpp"

namespace plovex {

// The bytes' first look, the decoder of their compressed data, the decoded
// text's first look, and the archive whose files are the text; `text` is
// the last of them there is. 0, or errno: ENOMEM, a failed read, EINTR
// when a stop signal came while it looked, or EINVAL for a refusal, whose
// reason is in `refusal` (empty but for a refusal: a read may fail with
// EINVAL too).
struct ChosenSource {
    std::unique_ptr<TextStart> file_start;
    std::unique_ptr<ByteSource> decoder;
    std::unique_ptr<TextStart> text_start;
    std::unique_ptr<ByteSource> archive;
    ByteSource* text = nullptr;
    int error = 0;
    char refusal[ByteSource::note_size]{};
};

// How the files of an archive are read: the bytes of one of them, inside
// `depth` archives, chosen as a file alone would be.
using ChooseEntrySource = ChosenSource (*)(ByteSource& entry, unsigned depth);

}  // namespace plovex
