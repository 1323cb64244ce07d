#include "interrupt.hpp"

#include <csignal>

namespace plovex {
namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t signal_count = 0;

// The other stop signals are blocked while this runs, so the two updates
// cannot interleave.
extern "C" void record_signal(int signal_number) {
    if (first_signal == 0) first_signal = signal_number;
    if (signal_count < 2) signal_count = signal_count + 1;
}

bool install(int signal_number) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) return false;
    if (previous.sa_handler == SIG_IGN) return true;
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    for (const int other : stop_signals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or open must come back with EINTR
    return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool install_interrupt_handlers() {
    for (const int signal_number : stop_signals) {
        if (!install(signal_number)) return false;
    }
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

int interrupt_signal() noexcept { return first_signal; }

bool interrupt_repeated() noexcept { return signal_count >= 2; }

}  // namespace plovex
