// One idle source drains the queue. GLib never dispatches a source from
// inside its own callback, so a main-loop iteration that queued work runs
// (the bounded wait of set_frame) can never start later work before earlier
// work has finished: the order callers rely on holds even across nesting.
#include "framework/backend/gtk/main_queue.hpp"

#include <utility>

namespace tarvo::framework::gtk {

void MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push_back(std::move(work));
            // Default priority, like input: queued work is not starved by redraws.
            if (source_ == 0)
                source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
            return;
        }
    }
    // Dropped outside the lock: its captures may post again.
    work = nullptr;
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (source_ != 0) g_source_remove(std::exchange(source_, 0));
        dropped.swap(queue_);
    }
    dropped.clear();
}

gboolean MainQueue::dispatch(gpointer raw) {
    auto* self = static_cast<MainQueue*>(raw);
    // Only what was queued before this turn, so window-system events are
    // handled between batches even while workers keep posting.
    std::size_t batch;
    {
        std::lock_guard lock(self->mutex_);
        batch = self->queue_.size();
    }
    for (; batch > 0; --batch) {
        std::function<void()> work;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_ || self->queue_.empty()) break;
            work = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        work();
    }
    std::lock_guard lock(self->mutex_);
    if (self->closed_) return G_SOURCE_REMOVE;  // close() already removed us
    if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
    self->source_ = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace tarvo::framework::gtk
