// Objects that pages hold by number (images, menus, found updates), and the
// data queued for pages under a channel id. Both belong to one window's page:
// another window cannot reach them, and they go when that page goes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::framework {

class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    // Ids start at 1 and are never reused while the application runs.
    std::uint64_t add(const std::string& window, std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        const auto id = next_id_++;
        entries_.emplace(id, Entry{window, std::move(resource)});
        return id;
    }

    // The resource `id` of the window's page, when it is of type T.
    template <class T>
    std::shared_ptr<T> get(const std::string& window, std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.window != window) return nullptr;
        return std::dynamic_pointer_cast<T>(it->second.resource);
    }

    // The id under which the page holds `resource`, if it does.
    std::optional<std::uint64_t> id_of(const std::string& window, const Resource* resource) const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.window == window && entry.resource.get() == resource) return id;
        return std::nullopt;
    }

    bool close(const std::string& window, std::uint64_t id) {
        std::shared_ptr<Resource> gone;  // released outside the lock
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.window != window) return false;
        gone = std::move(it->second.resource);
        entries_.erase(it);
        return true;
    }

    void drop_window(const std::string& window) {
        std::map<std::uint64_t, Entry> gone;
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.window == window) {
                gone.insert(entries_.extract(it++));
            } else {
                ++it;
            }
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

  private:
    struct Entry {
        std::string window;
        std::shared_ptr<Resource> resource;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
};

// Values for pages, per window and channel id, taken one at a time in order.
class ChannelQueues {
  public:
    void push(const std::string& window, std::uint64_t channel, nlohmann::json value) {
        std::lock_guard lock(mutex_);
        queues_[{window, channel}].push_back(std::move(value));
    }

    std::optional<nlohmann::json> take(const std::string& window, std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        auto it = queues_.find({window, channel});
        if (it == queues_.end()) return std::nullopt;
        auto value = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) queues_.erase(it);
        return value;
    }

    void drop_window(const std::string& window) {
        std::lock_guard lock(mutex_);
        std::erase_if(queues_, [&](const auto& entry) { return entry.first.first == window; });
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint64_t>, std::deque<nlohmann::json>> queues_;
};

}  // namespace tarvo::framework
