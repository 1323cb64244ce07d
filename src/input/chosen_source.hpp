#pragma once
// What the passes read of an input, or of a file inside an archive: the
// chain of sources that gives its text, told by its first bytes.

#include <cstdint>
#include <memory>

#include "input/byte_source.hpp"
#include "input/text_start.hpp"

namespace plovex {

// The bytes' first look, the decoder of their compressed data, the decoded
// text's first look, and the archive whose files are the text; `text` is
// the last of them there is. `failure` when there is none: no memory, a
// failed read (its damage in words, or its errno), EINTR when a stop signal
// came while it looked, or a refusal in words.
struct ChosenSource {
    std::unique_ptr<TextStart> file_start;
    std::unique_ptr<ByteSource> decoder;
    std::unique_ptr<TextStart> text_start;
    std::unique_ptr<ByteSource> archive;
    ByteSource* text = nullptr;
    // How much text a compressed file holds, as its format tells it before
    // it is decoded (a gzip trailer, a zstd frame's header, xz's indexes),
    // or 0.
    std::uint64_t text_size = 0;
    // The archive gives its files oldest first, as asked.
    bool files_in_time_order = false;
    Failure failure;
};

// How the files of an archive are read: the bytes of one of them, inside
// `depth` archives, chosen as a file alone would be.
using ChooseEntrySource = ChosenSource (*)(ByteSource& entry, unsigned depth);

}  // namespace plovex
