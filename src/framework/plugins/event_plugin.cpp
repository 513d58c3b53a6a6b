/*
 * Lets pages subscribe to named events and broadcast them to one another. A "listen" call records
 * a listener (a new id, the caller's window, the event name and a channel) in a list guarded by
 * mutex_. "emit" sends the payload to every listener of that event, and "emit_to" only to
 * listeners whose window has the given label. Each delivery goes through the listener's channel
 * and carries the event, the listener id, the payload and the sending window. "unlisten" removes
 * one listener, and on_page_gone removes all of a page's listeners at once.
 */
#include <algorithm>
#include <cctype>

#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

namespace {

constexpr std::size_t MAX_EVENT_NAME = 256;

// Accepts 1 to 256 characters, each a letter, digit, '-', '/', ':' or '_'. For example
// "file:saved" passes, while "file saved" or an empty name is refused through in.wrong.
std::string event_name(const args::Reader& in) {
    auto name = in.text("event");
    const bool fits = !name.empty() && name.size() <= MAX_EVENT_NAME &&
                      std::all_of(name.begin(), name.end(), [](unsigned char c) {
                          return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
                      });
    if (!fits) in.wrong("event", "1 to 256 letters, digits, '-', '/', ':' or '_'");
    return name;
}

}  // namespace

bool EventPlugin::handle_command(std::string_view command, CommandCall& call) {
    // Any other command returns false, so the caller can offer it to another plugin.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to")
        return false;
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        const auto app = this->app();
        if (!app) throw args::BadArgument{"the application is gone"};
        if (command == "listen") {
            const auto event = event_name(in);
            const auto channel = in.id("channel");
            std::lock_guard lock(mutex_);
            // One counter serves every page and event, so each listen gets a fresh id, even when
            // it repeats the same event and channel.
            const auto id = next_id_++;
            listeners_.push_back({id, call.window_label, event, channel});
            reply_to_call(call, id);
        } else if (command == "unlisten") {
            const auto event = event_name(in);
            const auto id = in.id("id");
            std::lock_guard lock(mutex_);
            // Id, event and calling window must all match, so a page cannot drop another page's
            // listener by naming its id.
            const auto gone = std::erase_if(listeners_, [&](const Listener& l) {
                return l.id == id && l.event == event && l.window == call.window_label;
            });
            if (gone == 0)
                in.fail("this page has no listener " + std::to_string(id) + " for `" + event + "`");
            reply_to_call(call, nullptr);
        } else {
            std::optional<std::string> to;
            if (command == "emit_to") {
                to = in.text("window");
                if (!find_window(*app, *to)) in.fail("there is no window `" + *to + "`");
            }
            const auto event = event_name(in);
            deliver(*app, to, event, in.any("payload"), call.window_label);
            reply_to_call(call, nullptr);
        }
    });
    return true;
}

void EventPlugin::deliver(const ApplicationHandle& app, const std::optional<std::string>& to,
                          const std::string& event, const nlohmann::json& payload,
                          const std::string& source) {
    std::vector<Listener> reached;
    {
        std::lock_guard lock(mutex_);
        for (const auto& l : listeners_)
            if (l.event == event && (!to || l.window == *to)) reached.push_back(l);
    }
    // Outside the lock: waking a page runs on this (main) thread at once.
    for (const auto& l : reached) {
        app.send_to_channel(
            l.window, l.channel,
            {{"event", event}, {"id", l.id}, {"payload", payload}, {"source", source}});
    }
}

// Matches listeners by window label alone, so every event a closed page listened to is dropped
// here.
void EventPlugin::on_page_gone(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.window == label; });
}

}  // namespace tarvo::framework
