#pragma once
// The calls to the system under the streams and the threads, in one table so
// that tests can put failing ones in their place; the one way an interrupted
// call is made again; and the file descriptor and the memory they hand out,
// each owned by one object.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/os.hpp"

namespace plovex {

// The calls whose failures only a fake can make: reading and writing that
// fail or come back short in the middle of a run, closing, taking space,
// memory and threads. Opening, stat and fstat, truncating, seeking and
// isatty fail for real in the end-to-end cases (missing files, folders,
// permissions, devices, full disks), so they are called directly.
struct SystemCalls {
    ssize_t (*read)(int fd, void* buffer, std::size_t size) = read_file;
    ssize_t (*write)(int fd, const void* buffer, std::size_t size) = write_file;
    ssize_t (*writev)(int fd, const iovec* parts, int count) = write_parts;
    int (*close)(int fd) = close_file;
    int (*take_space)(int fd, off_t offset, off_t length) = plovex::take_space;
    // nullptr when there is no memory
    void* (*allocate)(std::size_t size) = std::malloc;
    int (*start_thread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                        void* argument) = ::pthread_create;
    // The error number, or 0 (as pthread_join itself).
    int (*join_thread)(pthread_t thread, void** result) = ::pthread_join;
};
extern SystemCalls system_calls;

// When a call that a signal interrupted (EINTR) is given up.
enum class GiveUp { never, on_interrupt, on_second_interrupt };

inline bool gives_up(GiveUp when) noexcept {
    switch (when) {
    case GiveUp::never: return false;
    case GiveUp::on_interrupt: return interrupt_signal() != 0;
    case GiveUp::on_second_interrupt: return interrupt_repeated();
    }
    return true;
}

// Makes `call` (which returns -1 and sets errno when it fails) again while
// a signal interrupts it, until the interrupts `when` names have come.
// Returns the last result, with errno EINTR when it was given up.
template <typename Call> auto retry_interrupted(GiveUp when, Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR || gives_up(when)) return result;
    }
}

// Owns one open file descriptor. The destructor closes without a report;
// callers that must know whether closing worked call close() first.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Never retried: the descriptor is released even when close fails.
    bool close() noexcept;

private:
    int fd_ = -1;
};

struct FreeMemory {
    void operator()(char* memory) const noexcept { std::free(memory); }
};
using Memory = std::unique_ptr<char[], FreeMemory>;

// `size` bytes, not cleared, or none when there is no memory: a run asks
// for its buffers before it changes anything, so that it can stop cleanly.
inline Memory allocate(std::size_t size) noexcept { return Memory(static_cast<char*>(system_calls.allocate(size))); }

}  // namespace plovex
