#include "platform/interrupt.hpp"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace plovex {
namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Atomic, not only volatile: the threads of a parallel pass read them too.
// Lock-free atomics are safe in a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> first_signal{0};
std::atomic<int> signal_count{0};

// The other stop signals are blocked while this runs, so the two updates
// cannot interleave.
extern "C" void record_signal(int signal_number) {
    if (first_signal.load(std::memory_order_relaxed) == 0) first_signal.store(signal_number, std::memory_order_relaxed);
    if (signal_count.load(std::memory_order_relaxed) < 2) signal_count.fetch_add(1, std::memory_order_relaxed);
}

bool install(int signal_number) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) return false;
    if (previous.sa_handler == SIG_IGN) return true;
    struct sigaction action {};
    action.sa_handler = record_signal;
    action.sa_mask = stop_signal_set();
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or open must come back with EINTR
    return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

sigset_t stop_signal_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) sigaddset(&set, signal_number);
    return set;
}

bool install_interrupt_handlers() {
    for (const int signal_number : stop_signals) {
        if (!install(signal_number)) return false;
    }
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
    // shell gives a process that the signal ended.
    _exit(128 + signal_number);
}

const char* signal_name(int signal_number) noexcept {
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGINT";
    }
}

int interrupt_signal() noexcept { return first_signal.load(std::memory_order_relaxed); }

bool interrupt_repeated() noexcept { return signal_count.load(std::memory_order_relaxed) >= 2; }

}  // namespace plovex
