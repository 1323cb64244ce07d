#include "platform/interrupt.hpp"

#include <atomic>

namespace plovex {
namespace {

// Atomic, not only volatile: the threads of a parallel pass read them too.
// Lock-free atomics are safe in a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> first_signal{0};
std::atomic<int> signal_count{0};

}  // namespace

// The handler runs with the other stop requests blocked, so the two updates
// cannot interleave.
void record_stop_request(int signal_number) noexcept {
    if (first_signal.load(std::memory_order_relaxed) == 0) first_signal.store(signal_number, std::memory_order_relaxed);
    if (signal_count.load(std::memory_order_relaxed) < 2) signal_count.fetch_add(1, std::memory_order_relaxed);
}

int interrupt_signal() noexcept { return first_signal.load(std::memory_order_relaxed); }

bool interrupt_repeated() noexcept { return signal_count.load(std::memory_order_relaxed) >= 2; }

}  // namespace plovex
