// Worker pool: one io_context, kept alive by a work guard, served by a fixed
// set of detached threads for the life of the process.
#include "framework/runtime/runtime.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace tarvo::framework {

namespace {

struct Runtime {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::size_t workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());

    Runtime() {
        for (std::size_t i = 0; i < workers; ++i) {
            std::thread([this] { context.run(); }).detach();
        }
    }
};

Runtime& runtime() {
    // Never destroyed: detached workers may still be inside it at exit.
    static Runtime* instance = new Runtime();
    return *instance;
}

}  // namespace

asio::io_context& runtime_context() { return runtime().context; }

std::size_t runtime_worker_count() { return runtime().workers; }

void spawn_detached(asio::awaitable<void> task) {
    asio::co_spawn(runtime_context(), std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "background task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "background task failed\n");
        }
    });
}

asio::awaitable<void> sleep_for(Duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

IntervalTimer::IntervalTimer(Duration period)
    : period_(period), next_due_(std::chrono::steady_clock::now()) {}

asio::awaitable<void> IntervalTimer::next_tick() {
    const auto due = next_due_;
    next_due_ += period_;
    if (std::chrono::steady_clock::now() >= due) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tarvo::framework
