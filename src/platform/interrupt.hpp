#pragma once
// The stop requests of a run (SIGINT, SIGTERM, SIGHUP; Ctrl-C and
// Ctrl-Break on Windows), as the handlers of os.hpp record them: the run
// must stop. The passes look once for every block they read or write, and
// a read or open blocked on a slow file returns to them.

namespace plovex {

// The first request's signal number, or 0.
int interrupt_signal() noexcept;

// True once a second request has come: a write still blocked is given up.
bool interrupt_repeated() noexcept;

// What a handler does, and all it does. Safe in a signal handler.
void record_stop_request(int signal_number) noexcept;

}  // namespace plovex
