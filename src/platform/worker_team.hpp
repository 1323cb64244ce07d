#pragma once
// Worker threads, as pigz's: each makes a tool of its own (a codec, a
// decoder), then takes the jobs given, one at a time by their sequence
// numbers, until the team stops. What a job is, and how its end is told,
// is its owner's. The hand-offs are counters that the threads wait on
// (wait_while): jobs given, jobs taken, and work_signals_, which every job
// given and the stop move. The stop requests are left to the thread that
// gives the jobs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <pthread.h>
#include <vector>

#include "platform/os.hpp"
#include "platform/system_calls.hpp"

namespace plovex {

template <class Tool>
class WorkerTeam {
public:
    using MakeTool = std::unique_ptr<Tool> (*)();
    // Does job `sequence` of `owner` with the worker's own tool.
    using Work = void (*)(void* owner, Tool& tool, std::uint32_t sequence) noexcept;

    WorkerTeam(MakeTool make, Work work, void* owner) noexcept : make_(make), work_(work), owner_(owner) {}
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;
    ~WorkerTeam() { stop(); }

    // At most `count` workers: fewer when a thread cannot start. Every
    // worker has made its tool, or said it could not (and ended), before
    // this returns; none are left when none could.
    void start(unsigned count) {
        if (count == 0) return;
        try {
            threads_.reserve(count);
        } catch (const std::bad_alloc&) {
            return;
        }
        {
            const StopRequestsLeft left;
            if (!left.left()) return;
            for (unsigned i = 0; i < count; ++i) {
                pthread_t thread{};
                if (system_calls.start_thread(&thread, nullptr, run, this) != 0) break;
                threads_.push_back(thread);
            }
        }
        for (std::uint32_t made = tools_made_.load(std::memory_order_acquire); made != threads_.size();
             made = tools_made_.load(std::memory_order_acquire)) {
            wait_while(tools_made_, made);
        }
        if (tools_missing_.load(std::memory_order_relaxed) == threads_.size()) stop();
    }

    // The workers started (those without a tool among them, while any has one).
    std::size_t size() const noexcept { return threads_.size(); }
    std::uint32_t given() const noexcept { return given_.load(std::memory_order_relaxed); }

    // One job more: its sequence number is the count given before it.
    // One job wakes one worker: a worker awake takes every job there is
    // before it waits.
    void give() noexcept {
        given_.store(given_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        work_signals_.fetch_add(1, std::memory_order_release);
        wake_one(work_signals_);
    }

    // A worker that sees work_signals_ moved by the stop sees stopping_ set.
    void stop() noexcept {
        stopping_.store(true);
        work_signals_.fetch_add(1);
        wake_all(work_signals_);
        for (const pthread_t thread : threads_) (void)system_calls.join_thread(thread, nullptr);
        threads_.clear();
    }

private:
    static void* run(void* team) noexcept {
        auto& self = *static_cast<WorkerTeam*>(team);
        const std::unique_ptr<Tool> tool = self.make_();
        if (tool == nullptr) self.tools_missing_.fetch_add(1, std::memory_order_relaxed);
        self.tools_made_.fetch_add(1, std::memory_order_release);
        wake_all(self.tools_made_);
        if (tool != nullptr) self.take_jobs(*tool);
        return nullptr;
    }

    void take_jobs(Tool& tool) noexcept {
        for (;;) {
            const std::uint32_t signals = work_signals_.load(std::memory_order_acquire);
            std::uint32_t taken = taken_.load(std::memory_order_acquire);
            const std::uint32_t given = given_.load(std::memory_order_acquire);
            if (stopping_.load()) return;
            if (taken == given) {
                wait_while(work_signals_, signals);
                continue;
            }
            if (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) continue;
            work_(owner_, tool, taken);
        }
    }

    MakeTool make_;
    Work work_;
    void* owner_;
    std::vector<pthread_t> threads_;
    std::atomic<std::uint32_t> given_{0};
    std::atomic<std::uint32_t> taken_{0};
    std::atomic<std::uint32_t> work_signals_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> tools_made_{0};  // or found missing, by the workers
    std::atomic<std::uint32_t> tools_missing_{0};
};

}  // namespace plovex
