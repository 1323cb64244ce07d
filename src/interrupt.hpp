#pragma once

namespace plovex {

// SIGINT and SIGTERM only record that the run must stop; the driver looks
// between records, and a read blocked on a slow input returns to it.
bool install_interrupt_handlers();

// The signal that asked the run to stop, or 0.
int interrupt_signal() noexcept;

}  // namespace plovex
