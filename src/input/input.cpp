/*
 * Builds the chain that a run reads through: the open file, its bytes, the text chosen from them,
 * the file times and the buffered stream. Each layer is made over the one before, so the order in
 * open() is fixed. watch() uses the bytes made there, so it needs an open() that succeeded.
 */
#include "input/input.hpp"

#include <cerrno>

#include "input/input_formats.hpp"

namespace plovex {

Failure Input::open(const char* name, bool files_apart) {
    constexpr int standard_input = 0;
    const Failure opened = names_standard_input(name)
                               ? take_standard_descriptor(standard_input, file_)
                               : open_file(file_, [name] { return open_to_read(name); });
    if (opened) return opened;
    if (file_.status.kind == FileKind::directory) return Failure::of_errno(EISDIR);
    chosen_ = choose_source(bytes_.emplace(file_.fd(), file_.start), files_apart);
    // chosen_.text may still be null after a failure, so this return comes before it is
    // dereferenced.
    if (chosen_.failure) return chosen_.failure;
    // The order of an archive's files is watched unless they are taken apart.
    if (files_apart) chosen_.text->stop_at_file_ends();
    times_.emplace(*chosen_.text, is_archive() && !files_apart);
    if (!stream_.emplace(*times_).has_buffer()) return Failure::of_errno(ENOMEM);
    return {};
}

void Input::watch(void (*waiting)(void* context) noexcept, void* context) noexcept {
    bytes_->watch_size(file_.is_regular(), file_.status.size);
    if (!file_.is_regular()) bytes_->before_waiting(waiting, context);
}

Failure Input::close() noexcept {
    if (!file_.descriptor.close()) return Failure::of_errno(errno);
    return {};
}

}  // namespace plovex
