/*
 * Duplicates a standard descriptor into an OpenFile, reads its status, marks it shared and finds
 * where a regular file's writing starts.
 */
#include "platform/open_file.hpp"

namespace plovex {

Failure take_standard_descriptor(int standard_fd, OpenFile& file) {
    if (interrupt_signal() != 0) return Failure::of_errno(EINTR);
    file.descriptor = FileDescriptor(duplicate_descriptor(standard_fd));
    if (!file.descriptor.is_open()) return Failure::of_errno(errno);
    if (const int error = file_status(file.fd(), file.status)) return Failure::of_errno(error);
    file.shared = true;
    // Pipes and terminals have no offset to look up, so start keeps its value.
    if (!file.is_regular()) return {};
    // Appended to, the file is written from its end.
    file.start = write_start(file.fd(), file.status);
    return file.start < 0 ? Failure::of_errno(errno) : Failure();
}

}  // namespace plovex
