// One call from a page through the page command bridge, and the way back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvo::framework {

// Answers one page call at most once; later answers are ignored. Dropping the
// last reference without answering leaves the page's promise pending.
class Responder {
  public:
    using Deliver = std::function<void(bool ok, const nlohmann::json& value)>;
    explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

    void resolve(const nlohmann::json& value) { finish(true, value); }
    void reject(const std::string& message) { finish(false, nlohmann::json(message)); }

  private:
    void finish(bool ok, const nlohmann::json& value) {
        Deliver deliver;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            deliver = std::move(deliver_);
        }
        if (deliver) deliver(ok, value);
    }

    std::mutex mutex_;
    bool done_ = false;
    Deliver deliver_;
};

struct CommandCall {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::string webview_label;
    std::string page_url;  // from the web view itself, never from the message
    std::shared_ptr<Responder> responder;
};

// The application's handler for commands that are not a plugin's: true when
// it handled the call.
using CommandHandler = std::function<bool(CommandCall)>;

// Delivers a command's reply to the calling page as a JSON value.
inline void reply_to_call(const CommandCall& call, const nlohmann::json& value) {
    if (call.responder) call.responder->resolve(value);
}

inline void reject_call(const CommandCall& call, const std::string& message) {
    if (call.responder) call.responder->reject(message);
}

// A plugin command for a plugin that is not registered.
inline void reject_unknown_plugin(const CommandCall& call, std::string_view plugin) {
    reject_call(call, "plugin " + std::string(plugin) + " not found");
}

}  // namespace tarvo::framework
