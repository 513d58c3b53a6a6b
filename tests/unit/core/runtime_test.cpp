#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <future>
#include <thread>

#include "framework/runtime/runtime.hpp"

using namespace tarvo::framework;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(IntervalTimer, FirstTickIsImmediateAndLateTicksCatchUpWithoutShiftingTheSchedule) {
    std::promise<std::vector<Clock::duration>> done;
    auto result = done.get_future();
    // The promise goes in as a parameter: a coroutine lambda's captures die
    // with the lambda object, before the coroutine has run.
    spawn_detached([](std::promise<std::vector<Clock::duration>>& done) -> asio::awaitable<void> {
        const auto t0 = Clock::now();
        auto timer = interval_timer(100ms);
        std::vector<Clock::duration> ticks;
        co_await timer.next_tick();
        ticks.push_back(Clock::now() - t0);
        // A check that holds its worker past three due times.
        std::this_thread::sleep_for(350ms);
        for (int i = 0; i < 4; ++i) {
            co_await timer.next_tick();
            ticks.push_back(Clock::now() - t0);
        }
        done.set_value(ticks);
    }(done));
    const auto ticks = result.get();
    ASSERT_EQ(ticks.size(), 5u);
    EXPECT_LT(ticks[0], 50ms);
    // Ticks due at 100, 200 and 300 ms complete at once after the long check...
    for (int i = 1; i <= 3; ++i) EXPECT_LT(ticks[i], 390ms) << i;
    // ...and the next waits for its own due time, 400 ms after t0, not 350 + 100.
    EXPECT_GE(ticks[4], 395ms);
    EXPECT_LT(ticks[4], 440ms);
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
