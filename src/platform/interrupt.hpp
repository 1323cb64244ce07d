#pragma once

#include <csignal>

namespace plovex {

// SIGINT, SIGTERM and SIGHUP only record that the run must stop; the passes
// look once for every block they read or write, and a read or open blocked
// on a slow file returns to them. A signal that was ignored when plovex started stays ignored (nohup,
// background jobs). SIGXFSZ is ignored, so that writing past a file-size
// limit fails with EFBIG like any other failed write.
bool install_interrupt_handlers();

// The first signal that asked the run to stop, or 0.
int interrupt_signal() noexcept;

// True once a second signal has come: a write still blocked is given up.
bool interrupt_repeated() noexcept;

// Ends the process by `signal_number` at its default action, as a process
// that was not caught ends, so that a shell stops the loop or script that
// ran it: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
[[noreturn]] void end_by_signal(int signal_number) noexcept;

// The name a report gives the signal: "SIGINT", "SIGTERM" or "SIGHUP".
const char* signal_name(int signal_number) noexcept;

// SIGINT, SIGTERM and SIGHUP, for threads that must leave them to the one
// that takes them.
sigset_t stop_signal_set() noexcept;

}  // namespace plovex
