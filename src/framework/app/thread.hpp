// Named threads with an explicit stack size, joined for their result.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::framework {

// An operating-system error as the fatal report shows it:
// `Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" }`.
struct SystemError {
    int code = 0;
    std::string debug() const;
};

// A running thread whose body returns a T, or ends in a failure (nullopt).
template <class T>
class NamedThread {
  public:
    std::optional<T> join() {
        pthread_join(thread_, nullptr);
        return std::move(state_->result);
    }

    struct State {
        std::function<std::optional<T>()> body;
        std::optional<T> result;
    };
    pthread_t thread_{};
    std::unique_ptr<State> state_;
};

// Starts `body` on a thread called `name` with `stack_size` bytes of stack.
template <class T>
std::expected<NamedThread<T>, SystemError> spawn_named_thread(
    const std::string& name, std::size_t stack_size, std::function<std::optional<T>()> body) {
    NamedThread<T> thread;
    thread.state_ = std::make_unique<typename NamedThread<T>::State>();
    thread.state_->body = std::move(body);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0) {
        rc = pthread_create(
            &thread.thread_, &attr,
            [](void* raw) -> void* {
                auto* state = static_cast<typename NamedThread<T>::State*>(raw);
                state->result = state->body();
                return nullptr;
            },
            thread.state_.get());
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(SystemError{rc});
    // Names are cut to what the kernel keeps (15 bytes).
    pthread_setname_np(thread.thread_, name.substr(0, 15).c_str());
    return thread;
}

template <class T>
std::optional<T> join_thread(NamedThread<T>& thread) {
    return thread.join();
}

}  // namespace tarvo::framework
