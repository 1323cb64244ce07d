#pragma once
// What differs between the systems plovex runs on: files and their names,
// the standard streams, stop requests, CPUs, the clock, waiting threads and
// the loading of a library. Linux's calls are in os_posix.cpp, Windows' in
// os_windows.cpp; the build compiles one of them, and no other file asks
// which system it is on. Descriptors are ints on both (Windows' C runtime
// has them over its handles), always in binary mode; a call that fails
// returns -1 (or false) with errno set, or gives its errno.

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

#include "text/shown_name.hpp"

#if defined(_WIN32)
struct iovec {
    void* iov_base;
    std::size_t iov_len;
};
#else
#include <sys/uio.h>
#endif

namespace plovex {
#if defined(_WIN32)
using SignalMask = int;  // no mask to put back
#else
using SignalMask = sigset_t;
#endif
}  // namespace plovex

namespace plovex {

// ---- files

enum class FileKind : unsigned char { regular, directory, null_device, other };

// What an open file is, and who it is: a device (or volume) and a number on
// it, with the size, times and mode that tell one file shown through two
// devices (an overlay mount and its upper folder).
struct FileStatus {
    FileKind kind = FileKind::other;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    unsigned mode = 0;

    bool is_regular() const noexcept { return kind == FileKind::regular; }
};

// 0, or errno.
int file_status(int fd, FileStatus& status) noexcept;
// The size alone, which a read asks for: 0, or errno.
int file_size(int fd, std::int64_t& size) noexcept;
// The file a name reaches, following links: 0, or errno.
int named_file_status(const char* name, FileStatus& status) noexcept;
bool same_file(const FileStatus& a, const FileStatus& b) noexcept;

// The name opened to read, made again when a signal interrupts it: its
// descriptor, or -1. A stop request ends a wait (a FIFO) with EINTR.
int open_to_read(const char* name) noexcept;

// Where an output was opened, held so that a failed run removes the file
// it made, and no other file that took its name meanwhile. The name it was
// opened by must outlive it.
class OutputPlace {
public:
    OutputPlace() noexcept = default;
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;
    ~OutputPlace();

private:
    friend int open_to_write(const char* name, OutputPlace& place) noexcept;
    friend void remove_created_file(const OutputPlace& place, int fd, const FileStatus& status) noexcept;
    bool created_ = false;
    int folder_ = -1;             // Linux: the folder it was made in
    const char* name_ = nullptr;  // in that folder (Linux), or whole (Windows)
};

// The name opened to write, not emptied (a second name for the input must
// be refused before anything of it is lost), made when it is not there: its
// descriptor, or -1. A stop request ends a wait (a FIFO) with EINTR.
int open_to_write(const char* name, OutputPlace& place) noexcept;
// The file that open_to_write made, if it made one, still open on `fd`,
// removed; a file that cannot be removed is left (empty).
void remove_created_file(const OutputPlace& place, int fd, const FileStatus& status) noexcept;

// A regular output is locked, without waiting, before it is emptied or
// written; true when another run holds it. A `shared` file (a standard
// descriptor's) takes the lock of the process only.
bool locked_by_another_run(int fd, bool shared) noexcept;

// The calls of a descriptor; for the streams, through the table of
// system_calls.hpp.
ssize_t read_file(int fd, void* buffer, std::size_t size) noexcept;
ssize_t write_file(int fd, const void* buffer, std::size_t size) noexcept;
ssize_t write_parts(int fd, const iovec* parts, int count) noexcept;
int close_file(int fd) noexcept;
// Disk space for the bytes from `offset` on, the file's size unchanged: 0,
// or -1 where it cannot be taken.
int take_space(int fd, off_t offset, off_t length) noexcept;
// Whether taking a file's space ahead of its writes makes them faster: not
// on a file system held in memory, which clears every page it gives.
bool space_ahead_helps(int fd) noexcept;
ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) noexcept;
ssize_t write_at(int fd, const void* buffer, std::size_t size, off_t offset) noexcept;
// whence: SEEK_SET, SEEK_CUR or SEEK_END.
off_t seek_file(int fd, off_t offset, int whence) noexcept;
int truncate_file(int fd, off_t size) noexcept;
// A file of no name, open to read and write, that goes with its last
// descriptor: in the folder of the file named `beside`, or in the folder
// for temporary files ($TMPDIR, else /tmp; Windows' own) when that is
// nullptr. Its descriptor, or -1.
int open_scratch_file(const char* beside) noexcept;
// Up to `length` bytes of `from` at `from_offset` written at `to`'s own
// offset, by the file system where it can share or copy them itself: the
// count, or -1 (ENOSYS, EXDEV, EINVAL, EBADF or EOPNOTSUPP where it cannot:
// the caller reads and writes them instead).
ssize_t copy_file_part(int from, off_t from_offset, int to, std::size_t length) noexcept;
// A pipe, FIFO or terminal whose next read would wait.
bool read_would_wait(int fd) noexcept;

// ---- the standard streams

// 0 when every standard descriptor is open, or when each closed one could
// be opened on the null device in a mode that cannot be used: then no file
// the run opens takes 0, 1 or 2. Else errno. Every standard descriptor is
// in binary mode from then on.
int guard_standard_descriptors() noexcept;
// The null device's name, as the reason of a failed guard names it.
extern const char* const null_device_name;
// The null device, open to write: its descriptor, or -1.
int open_null_device() noexcept;
// A descriptor of the run's own on the file of a standard descriptor, or -1.
int duplicate_descriptor(int fd) noexcept;
// Where a run writing through a standard descriptor starts: its end when
// it appends, else where it stands. -1 when it cannot be told.
off_t write_start(int fd, const FileStatus& status) noexcept;
bool is_terminal(int fd) noexcept;
bool same_terminal(int a, int b) noexcept;
// The names that stand for descriptor 0 itself ("-" on both systems).
bool names_standard_input(const char* input_name) noexcept;

// The arguments, the program's name first, as UTF-8 strings; on Windows, from the command line as its
// console gives it, with wildcards expanded in the order dir lists them. `matched` tells, for each
// argument, whether a wildcard that plovex expanded gave it (never on Linux, where the shell expands).
std::vector<std::string> program_arguments(int argc, char** argv, std::vector<bool>& matched);

// ---- stop requests

// Every stop request (SIGINT, SIGTERM, SIGHUP; Ctrl-C and Ctrl-Break on
// Windows) is recorded (interrupt.hpp) and nothing more; a blocked read or
// open returns to the passes. False when they cannot be caught.
bool install_interrupt_handlers() noexcept;
// Ends the process as one that the request ended, so that a shell stops
// the loop or script that ran it.
[[noreturn]] void end_by_signal(int signal_number) noexcept;
// The name a report gives the request: "SIGINT", "SIGTERM" or "SIGHUP".
const char* signal_name(int signal_number) noexcept;

// While one lives, the threads this thread starts leave the stop requests
// to the thread that takes them.
class StopRequestsLeft {
public:
    StopRequestsLeft() noexcept;
    StopRequestsLeft(const StopRequestsLeft&) = delete;
    StopRequestsLeft& operator=(const StopRequestsLeft&) = delete;
    ~StopRequestsLeft();
    bool left() const noexcept { return left_; }

private:
    bool left_ = false;
    SignalMask previous_{};
};

// How the names typed on the command line use the backslash: as a byte
// like any other on Linux, as the folder separator on Windows.
Backslash names_backslash() noexcept;

// ---- CPUs, memory, the clock, waiting threads, libraries

// The CPUs the process may run on (its affinity), or 1 when it cannot be
// told: the count the threads of a run are sized by.
unsigned cpus_to_run_on() noexcept;
// Under a limit of address space (ulimit -v), threads share two malloc
// arenas, not one each: each arena reserves 64 MiB of it, which many
// workers would run out of, though their memory is bounded.
void share_malloc_arenas_under_a_limit() noexcept;
// Seconds of a monotonic clock, cheap enough for every console text.
long coarse_seconds() noexcept;

// Waits while `value` holds `old`; wakes every waiter on `value`, or one.
void wait_while(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept;
void wake_all(std::atomic<std::uint32_t>& value) noexcept;
void wake_one(std::atomic<std::uint32_t>& value) noexcept;

// libarchive, loaded when an input needs it: nullptr when it is not there.
// Its name, as a refusal names it.
void* load_libarchive() noexcept;
extern const char* const libarchive_name;
void* library_function(void* library, const char* name) noexcept;

}  // namespace plovex
