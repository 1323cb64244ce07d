/*
 * Defines the shared system_calls object, the CPU count and the closing and moving of an owned
 * descriptor.
 */
#include "system_calls.hpp"

#include <sched.h>

namespace plovex {

SystemCalls system_calls;

unsigned cpus_to_run_on() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&cpus));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept {
    if (fd_ < 0) return true;
    // The descriptor is given up before the call, so even after a failure it is not closed twice.
    return system_calls.close(std::exchange(fd_, -1)) == 0;
}

}  // namespace plovex
