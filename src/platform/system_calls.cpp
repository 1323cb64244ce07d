/*
 * Holds the one call table and the descriptor's closing, which assignment and destruction share.
 */
#include "platform/system_calls.hpp"

namespace plovex {

SystemCalls system_calls;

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
    // fd_ is -1 before the call, so a failed close is never repeated.
    return system_calls.close(std::exchange(fd_, -1)) == 0;
}

}  // namespace plovex
