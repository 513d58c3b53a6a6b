// The worker runtime: a pool of threads running asio coroutines. Every
// background task of the program is started here and never joined.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>

namespace tarvo::framework {

using Duration = std::chrono::steady_clock::duration;

// The runtime's io_context; its worker threads start on first use.
asio::io_context& runtime_context();

// Number of worker threads the runtime runs.
std::size_t runtime_worker_count();

// Runs a task on the worker threads without keeping its handle. An exception
// escaping the task is reported on standard error and ends only that task.
void spawn_detached(asio::awaitable<void> task);

// Suspends the calling task.
asio::awaitable<void> sleep_for(Duration delay);

// A fixed-period timer: ticks are due at t0, t0 + period, t0 + 2 * period...
// where t0 is the moment it was made. The first tick completes at once; a
// tick whose time has passed completes at once, one per call, so a late
// caller catches up back to back and the schedule never shifts.
class IntervalTimer {
public:
    explicit IntervalTimer(Duration period);
    asio::awaitable<void> next_tick();

private:
    Duration period_;
    std::chrono::steady_clock::time_point next_due_;
};

inline IntervalTimer interval_timer(Duration period) { return IntervalTimer(period); }

}  // namespace tarvo::framework
