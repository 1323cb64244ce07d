#include "platform/system_calls.hpp"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

namespace plovex {

SystemCalls system_calls;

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
    return system_calls.close(std::exchange(fd_, -1)) == 0;
}

}  // namespace plovex
