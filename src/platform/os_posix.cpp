// Linux's side of os.hpp.

#include "platform/os.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/error_text.hpp"
#include "platform/interrupt.hpp"
#include "text/byte_scan.hpp"
#include "platform/system_calls.hpp"

namespace plovex {
namespace {

constexpr unsigned null_device_major = 1;
constexpr unsigned null_device_minor = 3;

std::int64_t nanoseconds(const timespec& time) noexcept {
    constexpr std::int64_t per_second = 1000000000;
    return static_cast<std::int64_t>(time.tv_sec) * per_second + time.tv_nsec;
}

void take_status(const struct stat& from, FileStatus& status) noexcept {
    status.kind = S_ISREG(from.st_mode)   ? FileKind::regular
                  : S_ISDIR(from.st_mode) ? FileKind::directory
                  : S_ISCHR(from.st_mode) && from.st_rdev == makedev(null_device_major, null_device_minor)
                      ? FileKind::null_device
                      : FileKind::other;
    status.size = from.st_size;
    status.device = from.st_dev;
    status.number = from.st_ino;
    status.modified_ns = nanoseconds(from.st_mtim);
    status.changed_ns = nanoseconds(from.st_ctim);
    status.mode = from.st_mode;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) sigaddset(&set, signal_number);
    return set;
}

// The other stop signals are blocked while this runs, so the two updates
// of the record cannot interleave.
extern "C" void record_signal(int signal_number) { record_stop_request(signal_number); }

bool install(int signal_number) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) return false;
    if (previous.sa_handler == SIG_IGN) return true;  // nohup, background jobs
    struct sigaction action {};
    action.sa_handler = record_signal;
    action.sa_mask = stop_signal_set();
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or open must come back with EINTR
    return sigaction(signal_number, &action, nullptr) == 0;
}

// The folder that holds `name`, open for the names in it (-1 with errno 0
// for a name that ends in "/": it cannot be created), and the name in it.
int open_folder(const char* name, const char*& name_in_folder) noexcept {
    const char* const slash = std::strrchr(name, '/');
    name_in_folder = slash == nullptr ? name : slash + 1;
    if (*name_in_folder == '\0') {
        errno = 0;
        return -1;
    }
    char path[PATH_MAX] = ".";
    if (slash != nullptr) {
        const auto length = static_cast<std::size_t>(slash - name);
        if (length >= sizeof path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(path, name, length);
        path[length == 0 ? 1 : length] = '\0';  // "/" for a name in the root
    }
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open_in(int folder, const char* name, int flags) noexcept {
    return retry_interrupted(GiveUp::on_interrupt, [&] { return ::openat(folder, name, flags | O_CLOEXEC, 0666); });
}

}  // namespace

int file_status(int fd, FileStatus& status) noexcept {
    struct stat from {};
    if (::fstat(fd, &from) != 0) return errno;
    take_status(from, status);
    return 0;
}

int file_size(int fd, std::int64_t& size) noexcept {
    struct stat from {};
    if (::fstat(fd, &from) != 0) return errno;
    size = from.st_size;
    return 0;
}

int named_file_status(const char* name, FileStatus& status) noexcept {
    struct stat from {};
    if (::stat(name, &from) != 0) return errno;
    take_status(from, status);
    return 0;
}

bool same_file(const FileStatus& a, const FileStatus& b) noexcept {
    if (a.number != b.number) return false;
    return a.device == b.device ||
           (a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns && a.mode == b.mode);
}

int open_to_read(const char* name) noexcept { return open_in(AT_FDCWD, name, O_RDONLY); }

OutputPlace::~OutputPlace() {
    if (folder_ >= 0) (void)::close(folder_);
}

// Made through its folder (O_EXCL), so that the clean-up can find that very
// file wherever the folder went.
int open_to_write(const char* name, OutputPlace& place) noexcept {
    const char* name_in_folder = nullptr;
    place.folder_ = open_folder(name, name_in_folder);
    if (place.folder_ < 0) return errno == 0 ? open_in(AT_FDCWD, name, O_WRONLY | O_CREAT) : -1;
    place.name_ = name_in_folder;
    const int made = open_in(place.folder_, name_in_folder, O_WRONLY | O_CREAT | O_EXCL);
    if (made >= 0 || errno != EEXIST) {
        place.created_ = made >= 0;
        return made;
    }
    return open_in(place.folder_, name_in_folder, O_WRONLY | O_CREAT);
}

void remove_created_file(const OutputPlace& place, int /*fd*/, const FileStatus& status) noexcept {
    struct stat there {};
    if (place.created_ && ::fstatat(place.folder_, place.name_, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == status.device && there.st_ino == status.number) {
        (void)::unlinkat(place.folder_, place.name_, 0);
    }
}

// The lock of the process (fcntl) ends with the process, even where a
// shell keeps the descriptor open; a named file takes flock's too, as it
// always has. A file system without locks is written as before.
bool locked_by_another_run(int fd, bool shared) noexcept {
    if (!shared && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return true;
    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole_file) != 0 && (errno == EAGAIN || errno == EACCES);
}

// O_TMPFILE where the file system has it; else a name of its own, removed
// at once.
int open_scratch_file(const char* beside) noexcept {
    int folder = -1;
    if (beside != nullptr) {
        const char* name_in_folder = nullptr;
        folder = open_folder(beside, name_in_folder);
        if (folder < 0 && errno != 0) return -1;
    }
    if (folder < 0) {
        const char* const temporary = std::getenv("TMPDIR");
        folder = ::open(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
    }
    int fd = open_in(folder, ".", O_TMPFILE | O_RDWR | O_EXCL);
    const bool without_tmpfile = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    for (unsigned attempt = 0; without_tmpfile && attempt < 100; ++attempt) {
        char name[64];
        (void)std::snprintf(name, sizeof name, ".plovex-pieces-%ld-%u", static_cast<long>(::getpid()), attempt);
        fd = open_in(folder, name, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0 && ::unlinkat(folder, name, 0) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            fd = -1;
        }
        if (fd >= 0 || errno != EEXIST) break;
    }
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

ssize_t copy_file_part(int from, off_t from_offset, int to, std::size_t length) noexcept {
    loff_t offset = from_offset;
    return ::copy_file_range(from, &offset, to, nullptr, length, 0);
}

ssize_t read_file(int fd, void* buffer, std::size_t size) noexcept { return ::read(fd, buffer, size); }
ssize_t write_file(int fd, const void* buffer, std::size_t size) noexcept { return ::write(fd, buffer, size); }
ssize_t write_parts(int fd, const iovec* parts, int count) noexcept { return ::writev(fd, parts, count); }
int close_file(int fd) noexcept { return ::close(fd); }
int take_space(int fd, off_t offset, off_t length) noexcept {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}
bool space_ahead_helps(int fd) noexcept {
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs system {};
    return ::fstatfs(fd, &system) != 0 || system.f_type != tmpfs_magic;
}
ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) noexcept {
    return ::pread(fd, buffer, size, offset);
}
ssize_t write_at(int fd, const void* buffer, std::size_t size, off_t offset) noexcept {
    return ::pwrite(fd, buffer, size, offset);
}
off_t seek_file(int fd, off_t offset, int whence) noexcept { return ::lseek(fd, offset, whence); }
int truncate_file(int fd, off_t size) noexcept { return ::ftruncate(fd, size); }

bool read_would_wait(int fd) noexcept {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

const char* const null_device_name = "/dev/null";

int guard_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (errno != EBADF) return errno;
        // The lowest free descriptor: this one, as those below it are open.
        const int opened = ::open(null_device_name, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0) return errno;
        if (opened != fd) return EBADF;
    }
    return 0;
}

int open_null_device() noexcept { return ::open(null_device_name, O_WRONLY | O_CLOEXEC); }

int duplicate_descriptor(int fd) noexcept { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

off_t write_start(int fd, const FileStatus& status) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    return (flags & O_APPEND) != 0 ? status.size : ::lseek(fd, 0, SEEK_CUR);
}

bool is_terminal(int fd) noexcept { return ::isatty(fd) == 1; }

bool same_terminal(int a, int b) noexcept {
    struct stat a_status {};
    struct stat b_status {};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &a_status) == 0 && ::fstat(b, &b_status) == 0 &&
           a_status.st_rdev == b_status.st_rdev;
}

// "-", and the names that reach descriptor 0 itself, which are then read
// from where it stands.
bool names_standard_input(const char* input_name) noexcept {
    for (const char* name : {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        if (std::strcmp(input_name, name) == 0) return true;
    }
    return false;
}

// The shell has split, unquoted and expanded them.
const char* error_text(int error_number) noexcept { return std::strerror(error_number); }

std::vector<std::string> program_arguments(int argc, char** argv, std::vector<bool>& matched) {
    matched.assign(static_cast<std::size_t>(argc), false);
    return {argv, argv + argc};
}

bool install_interrupt_handlers() noexcept {
    for (const int signal_number : stop_signals) {
        if (!install(signal_number)) return false;
    }
    // Writing past a file-size limit fails with EFBIG like any other write.
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

void end_by_signal(int signal_number) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigset_t signal_only;
    sigemptyset(&signal_only);
    sigaddset(&signal_only, signal_number);
    if (sigaction(signal_number, &action, nullptr) == 0 && pthread_sigmask(SIG_UNBLOCK, &signal_only, nullptr) == 0) {
        // At its default action the signal ends the process before raise()
        // could return.
        static_cast<void>(raise(signal_number));
    }
    // Only where the default action could not be put back: the status a
    // shell gives a process that the signal ended (130 for SIGINT).
    _exit(128 + signal_number);
}

const char* signal_name(int signal_number) noexcept {
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGINT";
    }
}

StopRequestsLeft::StopRequestsLeft() noexcept {
    const sigset_t stop = stop_signal_set();
    left_ = pthread_sigmask(SIG_BLOCK, &stop, &previous_) == 0;
}

StopRequestsLeft::~StopRequestsLeft() {
    if (left_) (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);  // cannot fail: the set is the one it gave
}

Backslash names_backslash() noexcept { return Backslash::escaped; }

unsigned cpus_to_run_on() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&cpus));
}

void share_malloc_arenas_under_a_limit() noexcept {
    rlimit address_space{};
    if (::getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return;
    (void)mallopt(M_ARENA_MAX, 2);  // a hint: its failure costs nothing
}

// The coarse clock costs a few nanoseconds (the vDSO).
long coarse_seconds() noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return -1;
    return now.tv_sec;
}

void wait_while(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
    value.wait(old, std::memory_order_acquire);
}

// libstdc++ 12 wakes no one when its count of waiters reads 0. Without the
// fence that load may pass the caller's store to `value` (a release store
// and a later load are reordered on x86), and a waiter that had just
// counted itself, and still read the old value, sleeps for ever: seen as a
// parallel pass that hung on i686 under load.
void wake_all(std::atomic<std::uint32_t>& value) noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    value.notify_all();
}

void wake_one(std::atomic<std::uint32_t>& value) noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    value.notify_one();
}

const char* const libarchive_name = "libarchive.so.13";

void* load_libarchive() noexcept { return ::dlopen(libarchive_name, RTLD_NOW | RTLD_LOCAL); }

void* library_function(void* library, const char* name) noexcept { return ::dlsym(library, name); }

// An empty view may have no bytes at all, which memchr may not be given.
const char* find_first_byte(const char* bytes, char byte, std::size_t length) noexcept {
    return length == 0 ? nullptr : static_cast<const char*>(std::memchr(bytes, byte, length));
}

const char* find_last_byte(const char* bytes, char byte, std::size_t length) noexcept {
    return length == 0 ? nullptr : static_cast<const char*>(::memrchr(bytes, byte, length));
}

}  // namespace plovex
