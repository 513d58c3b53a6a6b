// Runs blocking work (a libcurl transfer) on a thread of its own while the
// calling task waits, so no runtime worker is held by the network.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarvo::framework {

template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        [executor](auto completion, Work job) {
            struct State {
                decltype(completion) handler;
                Work job;
            };
            auto state = std::make_shared<State>(State{std::move(completion), std::move(job)});
            auto finish = [executor, state] {
                Result result = state->job();
                auto target = asio::get_associated_executor(state->handler, executor);
                asio::post(target, [state, result = std::move(result)]() mutable {
                    std::move(state->handler)(std::move(result));
                });
            };
            try {
                std::thread(finish).detach();
            } catch (const std::system_error&) {
                // No thread to be had: the work still runs, on this worker.
                finish();
            }
        },
        asio::use_awaitable, std::move(work));
}

}  // namespace tarvo::framework
