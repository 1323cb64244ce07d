// Loaded into plovex (LD_PRELOAD) by the end-to-end cases: the CPUs the
// process may run on are as many as PLOVEX_REPORTED_CPUS says, whatever
// the machine has, so that a case can run plovex as on a larger machine.

#include <cstdlib>
#include <cstring>
#include <sched.h>

extern "C" int sched_getaffinity(pid_t /*pid*/, std::size_t size, cpu_set_t* set) noexcept {
    const char* const reported = std::getenv("PLOVEX_REPORTED_CPUS");
    const long count = reported != nullptr ? std::strtol(reported, nullptr, 10) : 1;
    std::memset(set, 0, size);
    for (long cpu = 0; cpu < count && static_cast<std::size_t>(cpu) < size * 8; ++cpu) {
        CPU_SET_S(static_cast<std::size_t>(cpu), size, set);
    }
    return 0;
}
