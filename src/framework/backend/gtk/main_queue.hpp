// Work other threads hand to the main thread, run on the GLib main loop in
// the order it was queued.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvo::framework::gtk {

class MainQueue {
  public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue() { close(); }

    // Any thread. Work queued after `close` is dropped at once, on the
    // caller's thread, which lets a waiting query learn the loop is gone.
    void post(std::function<void()> work);
    // Main thread: stops taking work and drops what is still queued.
    void close();

    // The thread running the loop; shared with workers that outlive the backend.
    void set_main_thread(std::thread::id id) { main_thread_ = id; }
    bool on_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

  private:
    static gboolean dispatch(gpointer self);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    guint source_ = 0;  // the one idle source that drains the queue, 0 when none
    bool closed_ = false;
    std::atomic<std::thread::id> main_thread_{};
};

}  // namespace tarvo::framework::gtk
