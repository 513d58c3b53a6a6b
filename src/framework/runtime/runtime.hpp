// The worker runtime: a pool of threads running asio coroutines. Every
// background task of the program is started here and never joined; the
// tasks an application starts end when it does.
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
// The task joins the task group of the calling thread, if it has one.
void spawn_detached(asio::awaitable<void> task);

// The tasks of one application, which end together when it stops. A task
// joins the group of the thread that spawns it: a thread that is a member of
// the group (the application's main thread), or a worker while it runs one
// of the group's tasks. A task spawned from any other thread is in no group.
class TaskGroup {
  public:
    TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // While it lives, the thread that made it is a member of `group`.
    class Member {
      public:
        explicit Member(const TaskGroup& group);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

      private:
        void* previous_;
    };

    // Ends every task of the group: none of them takes another step, so one
    // that waits ends when its wait does; a step running now finishes first.
    // A task spawned into the group from now on never starts. No wait: the
    // step may be one that waits for the process to end.
    void end();

    // Waits until no task of the group can take a step; false when `limit`
    // passes first.
    bool wait_until_gone(Duration limit) const;

    struct State;

  private:
    State* state_;  // lives as long as the process
};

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
