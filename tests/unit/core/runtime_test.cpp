#include "framework/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <thread>

using namespace tarvo::framework;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(IntervalTimer, FirstTickIsImmediateAndLateTicksCatchUpWithoutShiftingTheSchedule) {
    struct Seen {
        std::vector<Clock::duration> ticks;
        Clock::duration woke;  // when the long check ended
    };
    std::promise<Seen> done;
    auto result = done.get_future();
    // The promise goes in as a parameter: a coroutine lambda's captures die
    // with the lambda object, before the coroutine has run.
    spawn_detached([](std::promise<Seen>& done) -> asio::awaitable<void> {
        const auto t0 = Clock::now();
        auto timer = interval_timer(200ms);
        Seen seen;
        co_await timer.next_tick();
        seen.ticks.push_back(Clock::now() - t0);
        // A check that holds its worker past three due times (200, 400, 600 ms).
        std::this_thread::sleep_for(700ms);
        seen.woke = Clock::now() - t0;
        for (int i = 0; i < 4; ++i) {
            co_await timer.next_tick();
            seen.ticks.push_back(Clock::now() - t0);
        }
        done.set_value(seen);
    }(done));
    const auto [ticks, woke] = result.get();
    ASSERT_EQ(ticks.size(), 5u);
    // Bounds are measured from when the worker could run again, with half a
    // period of slack, so a loaded machine that oversleeps does not fail it.
    EXPECT_LT(ticks[0], 100ms);
    // The three missed ticks complete at once after the long check...
    for (int i = 1; i <= 3; ++i) EXPECT_LT(ticks[i], woke + 100ms) << i;
    // ...and the next keeps its own due time, 800 ms after t0 (or at once if
    // that has passed too), not a period after the check ended.
    EXPECT_GE(ticks[4], 795ms);
    EXPECT_LT(ticks[4], std::max<Clock::duration>(woke, 800ms) + 100ms);
}

TEST(Runtime, RunsDetachedTasksAndSleeps) {
    std::promise<void> done;
    const auto start = Clock::now();
    spawn_detached([](std::promise<void>& done) -> asio::awaitable<void> {
        co_await sleep_for(30ms);
        done.set_value();
    }(done));
    done.get_future().wait();
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_GE(runtime_worker_count(), 2u);
}

TEST(TaskGroup, EndingItStopsItsTasksAndTheirChildrenAndNoOthers) {
    TaskGroup group;
    std::atomic<int> steps = 0, child_steps = 0, started_after_end = 0, after_step = 0;
    std::atomic<bool> in_step = false;
    std::promise<void> outsider;
    {
        const TaskGroup::Member member(group);
        // A loop that waits for a timer between steps, like the display check.
        spawn_detached([](std::atomic<int>& steps) -> asio::awaitable<void> {
            for (;;) {
                ++steps;
                co_await sleep_for(20ms);
            }
        }(steps));
        // A task that spawns another from its step: the child joins the group.
        spawn_detached([](std::atomic<int>& child_steps) -> asio::awaitable<void> {
            spawn_detached([](std::atomic<int>& child_steps) -> asio::awaitable<void> {
                for (;;) {
                    ++child_steps;
                    co_await sleep_for(20ms);
                }
            }(child_steps));
            co_return;
        }(child_steps));
        // A step that holds its worker while the group ends, then yields.
        spawn_detached(
            [](std::atomic<bool>& in_step, std::atomic<int>& after_step) -> asio::awaitable<void> {
                in_step = true;
                std::this_thread::sleep_for(100ms);
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                ++after_step;
            }(in_step, after_step));
    }
    // Spawned from a thread of no group: runs to its end whatever the group does.
    spawn_detached([](std::promise<void>& done) -> asio::awaitable<void> {
        co_await sleep_for(150ms);
        done.set_value();
    }(outsider));

    while (steps < 1 || child_steps < 1 || !in_step) std::this_thread::sleep_for(1ms);
    group.end();
    // Each is gone at the first step it does not take.
    ASSERT_TRUE(group.wait_until_gone(1s));
    const int seen = steps, child_seen = child_steps;
    {
        const TaskGroup::Member member(group);
        spawn_detached([](std::atomic<int>& started) -> asio::awaitable<void> {
            ++started;
            co_return;
        }(started_after_end));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(steps, seen);
    EXPECT_EQ(child_steps, child_seen);
    EXPECT_EQ(started_after_end, 0);
    EXPECT_EQ(after_step, 0);
    EXPECT_TRUE(group.wait_until_gone(0ms));
    EXPECT_EQ(outsider.get_future().wait_for(1s), std::future_status::ready);
}
