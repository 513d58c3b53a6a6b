// Worker pool: one io_context, kept alive by a work guard, served by a fixed
// set of detached threads for the life of the process.
#include "framework/runtime/runtime.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

void report_failure(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "background task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "background task failed\n");
    }
}

}  // namespace

// ---- task groups ----

// Everything a group's executors and handlers point to is plain: with this
// compiler a coroutine's parameter copies can be destroyed twice, which is
// harmless only for what owns nothing.
struct TaskGroup::State {
    std::atomic<bool> ended{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t alive = 0;  // spawned and neither finished nor parked

    void spawn(asio::awaitable<void> task);
    void task_gone() {
        std::lock_guard lock(mutex);
        --alive;
        changed.notify_all();
    }
};

namespace {

// The group whose member the calling thread is now.
thread_local TaskGroup::State* current_group = nullptr;

// A step of an ended group's task, kept and never run: the task takes no
// further step. Its frames are not destroyed, which would take apart a
// coroutine at a suspension point; they stay, reachable, for the process's
// life, as the groups themselves do.
void park(std::move_only_function<void()> step) {
    static auto* mutex = new std::mutex;
    static auto* parked = new std::vector<std::move_only_function<void()>>;
    std::lock_guard lock(*mutex);
    parked->push_back(std::move(step));
}

// Runs a group task's steps on the runtime, and none once the group has
// ended: the task is gone at the step it does not take.
template <class Inner>
class GroupExecutor {
  public:
    GroupExecutor(Inner inner, TaskGroup::State* group) : inner_(inner), group_(group) {}

    template <class F>
    void execute(F&& f) const {
        asio::execution::execute(inner_, [group = group_, f = std::forward<F>(f)]() mutable {
            if (group->ended.load()) {
                park(std::move(f));
                group->task_gone();
                return;
            }
            auto* const previous = std::exchange(current_group, group);
            std::move(f)();
            current_group = previous;
        });
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }

    auto require(asio::execution::blocking_t::never_t never) const {
        return GroupExecutor<decltype(asio::require(inner_, never))>(asio::require(inner_, never),
                                                                     group_);
    }

    friend bool operator==(const GroupExecutor& a, const GroupExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.group_ == b.group_;
    }
    friend bool operator!=(const GroupExecutor& a, const GroupExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    Inner inner_;
    TaskGroup::State* group_;
};

}  // namespace

void TaskGroup::State::spawn(asio::awaitable<void> task) {
    {
        std::lock_guard lock(mutex);
        // Ended: the task never starts.
        if (ended.load()) return park([task = std::move(task)] {});
        ++alive;
    }
    asio::co_spawn(GroupExecutor(runtime_context().get_executor(), this), std::move(task),
                   [group = this](std::exception_ptr error) {
                       report_failure(error);
                       group->task_gone();
                   });
}

TaskGroup::TaskGroup() {
    // Never freed: a parked step may point to it for the process's life.
    static auto* mutex = new std::mutex;
    static auto* groups = new std::vector<State*>;
    state_ = new State;
    std::lock_guard lock(*mutex);
    groups->push_back(state_);
}

TaskGroup::Member::Member(const TaskGroup& group)
    : previous_(std::exchange(current_group, group.state_)) {}

TaskGroup::Member::~Member() { current_group = static_cast<TaskGroup::State*>(previous_); }

void TaskGroup::end() { state_->ended = true; }

bool TaskGroup::wait_until_gone(Duration limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->alive == 0; });
}

// ---- the runtime ----

asio::io_context& runtime_context() { return runtime().context; }

std::size_t runtime_worker_count() { return runtime().workers; }

void spawn_detached(asio::awaitable<void> task) {
    if (auto* group = current_group) {
        group->spawn(std::move(task));
        return;
    }
    asio::co_spawn(runtime_context(), std::move(task), report_failure);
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
