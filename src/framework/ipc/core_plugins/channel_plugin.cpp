/*
 * Keeps a first-in, first-out queue of JSON values for each channel id. Native code fills a queue
 * with send, and a page takes one value from it with each fetch call. Both paths share the map
 * under one mutex.
 */
#include "framework/ipc/core_plugins/core_plugins.hpp"
#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {

std::string_view ChannelPlugin::name() const { return CHANNEL_PLUGIN_NAME; }

void ChannelPlugin::send(std::uint64_t channel, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    queues_[channel].push_back(std::move(value));
}

bool ChannelPlugin::handle_command(std::string_view command, CommandCall& call) {
    if (command != "fetch") return false;
    const auto& args = call.args;
    // The id must be a non-negative integer: a missing id, non-object args, a float such as 3.5 or
    // a signed value such as -1 is refused, not converted.
    const auto id_field = args.is_object() ? args.find("id") : args.end();
    const bool valid = id_field != args.end() &&
                       (id_field->is_number_unsigned() ||
                        (id_field->is_number_integer() && id_field->get<std::int64_t>() >= 0));
    if (!valid) {
        reject_call(call, "fetch needs the channel id");
        return true;
    }
    const auto id = id_field->get<std::uint64_t>();
    std::optional<nlohmann::json> value;
    {
        std::lock_guard lock(mutex_);
        if (auto queue = queues_.find(id); queue != queues_.end()) {
            value = std::move(queue->second.front());
            queue->second.pop_front();
            // An emptied queue is dropped, so the map holds only channels that have data and
            // front() above never reads an empty deque.
            if (queue->second.empty()) queues_.erase(queue);
        }
    }
    // The reply is sent after the lock is released, so delivery code never runs while the queues
    // are held.
    if (value) {
        reply_to_call(call, *value);
    } else {
        reject_call(call, "channel " + std::to_string(id) + " has no data");
    }
    return true;
}

}  // namespace tarvo::framework
