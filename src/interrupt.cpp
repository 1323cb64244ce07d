#include "interrupt.hpp"

#include <csignal>

namespace plovex {
namespace {

volatile std::sig_atomic_t pending_signal = 0;

extern "C" void record_signal(int signal_number) { pending_signal = signal_number; }

bool install(int signal_number) {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read must come back with EINTR
    return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool install_interrupt_handlers() { return install(SIGINT) && install(SIGTERM); }

int interrupt_signal() noexcept { return pending_signal; }

}  // namespace plovex
