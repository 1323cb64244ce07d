#pragma once
// An open file and what it is, opened by name or taken from a standard
// descriptor, for the run's input and output alike.

#include <cerrno>
#include <sys/types.h>

#include "platform/failure.hpp"
#include "platform/interrupt.hpp"
#include "platform/os.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

struct OpenFile {
    FileDescriptor descriptor;
    FileStatus status;
    // A standard descriptor's file, which others may share: written from
    // where it stood when the run began, never truncated or taken space
    // ahead of.
    bool shared = false;
    off_t start = 0;
    // Where an output was opened, and whether this run made it: the
    // clean-up removes that very file.
    OutputPlace place;

    void remove_created() const noexcept { remove_created_file(place, fd(), status); }

    int fd() const noexcept { return descriptor.get(); }
    bool is_regular() const noexcept { return status.is_regular(); }
};

// Nothing, or why the file cannot be used; EINTR when a stop signal came
// first or while the open waited (a FIFO with nobody at its other end): the
// run then stops before it reads or changes anything. `open` gives the
// descriptor, or -1 with errno.
template <typename Open> Failure open_file(OpenFile& file, Open open) {
    if (interrupt_signal() == 0) file.descriptor = FileDescriptor(open());
    if (interrupt_signal() != 0) return Failure::of_errno(EINTR);
    if (!file.descriptor.is_open()) return Failure::of_errno(errno);
    if (const int error = file_status(file.fd(), file.status)) return Failure::of_errno(error);
    return {};
}

// A standard descriptor as it stands, on a descriptor of the run's own that
// shares its position and its flags (appending); the same as open_file()
// otherwise.
Failure take_standard_descriptor(int standard_fd, OpenFile& file);

}  // namespace plovex
