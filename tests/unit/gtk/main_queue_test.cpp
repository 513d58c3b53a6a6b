#include "framework/backend/gtk/main_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using tarvo::framework::gtk::MainQueue;

// Runs the default main context on this thread until `done` or a bound.
template <class Done>
bool spin_until(Done done, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::yield();
    }
    return true;
}

TEST(MainQueue, WorkFromManyThreadsRunsInTheOrderEachQueuedIt) {
    MainQueue queue;
    queue.set_main_thread(std::this_thread::get_id());
    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::vector<int>> seen(THREADS);  // touched on this thread only
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i)
                queue.post([&seen, &queue, t, i] {
                    EXPECT_TRUE(queue.on_main_thread());
                    seen[t].push_back(i);
                });
        });
    }
    ASSERT_TRUE(spin_until([&] {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.size();
        return n == THREADS * EACH;
    }));
    for (auto& p : producers) p.join();
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), std::size_t{EACH});
        for (int i = 0; i < EACH; ++i) EXPECT_EQ(s[i], i);
    }
}

TEST(MainQueue, LaterWorkWaitsForWorkThatRunsTheLoopItself) {
    // Setting a window's frame runs loop iterations while it waits; work
    // queued behind it (the queries that report the new place) must not run
    // inside that wait.
    MainQueue queue;
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("waiting starts");
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        order.push_back("waiting ends");
    });
    queue.post([&] { order.push_back("next"); });
    ASSERT_TRUE(spin_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"waiting starts", "waiting ends", "next"}));
}

TEST(MainQueue, CloseDropsQueuedWorkSoWaitersLearnTheLoopIsGone) {
    MainQueue queue;
    auto answer = std::make_shared<std::promise<int>>();
    auto future = answer->get_future();
    queue.post([answer = std::move(answer)] { answer->set_value(1); });
    queue.close();
    EXPECT_THROW(future.get(), std::future_error);

    bool ran = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    queue.post([&ran, token = std::move(token)] { ran = true; });
    EXPECT_TRUE(watch.expired());  // dropped at once, on the caller's thread
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran);
}

}  // namespace
