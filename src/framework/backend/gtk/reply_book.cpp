/*
 * Keeps each open page-message reply under an increasing id until it is answered, parked or let
 * go. `open` retains the reply and its JavaScript context under the window's label. `answer` takes
 * the entry out before replying, so each reply is answered at most once. `park` queues an
 * unanswered id for its window. `release_parked`, `release_window` and the queue's bound fail
 * replies through `let_go`.
 */
#include "framework/backend/gtk/reply_book.hpp"

#include <vector>

namespace tarvo::framework::gtk {

std::uint64_t ReplyBook::open(const std::string& label, WebKitScriptMessageReply* reply,
                              JSCContext* context) {
    // Ids start at 1 and only grow, so an id once removed is never handed out again, and a late
    // `answer` or `park` for it finds nothing.
    const auto id = next_id_++;
    entries_.emplace(
        id, Entry{label, ScriptReplyRef::retain(reply), GObjectRef<JSCContext>::retain(context)});
    return id;
}

void ReplyBook::answer(std::uint64_t id, bool ok, const std::string& payload) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;  // its window or page is gone
    // Taken out of the book first, so the id is spent on every path below.
    Entry entry = std::move(it->second);
    entries_.erase(it);
    if (ok) {
        // Null when the payload is not valid JSON, which the page then sees as an error.
        auto value = GObjectRef<JSCValue>::adopt(
            jsc_value_new_from_json(entry.context.get(), payload.c_str()));
        if (value) {
            webkit_script_message_reply_return_value(entry.reply.get(), value.get());
            return;
        }
        webkit_script_message_reply_return_error_message(entry.reply.get(),
                                                         "reply is not valid JSON");
        return;
    }
    webkit_script_message_reply_return_error_message(entry.reply.get(), payload.c_str());
}

void ReplyBook::park(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.parked) return;
    it->second.parked = true;
    auto& queue = parked_[it->second.label];
    queue.push_back(id);
    // With the bound at 256, parking a window's 257th id fails the oldest one and leaves 256
    // queued.
    while (queue.size() > PARKED_PER_WINDOW) {
        let_go(queue.front());
        queue.pop_front();
    }
}

void ReplyBook::release_parked(const std::string& label) {
    auto it = parked_.find(label);
    if (it == parked_.end()) return;
    for (auto id : it->second) let_go(id);
    parked_.erase(it);
}

void ReplyBook::release_window(const std::string& label) {
    // Parked ids are still in `entries_`, so the loop below fails them along with the rest.
    parked_.erase(label);
    std::vector<std::uint64_t> ids;
    // Ids are gathered first because `let_go` erases from `entries_`, which would break this
    // iteration.
    for (const auto& [id, entry] : entries_)
        if (entry.label == label) ids.push_back(id);
    for (auto id : ids) let_go(id);
}

void ReplyBook::let_go(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    webkit_script_message_reply_return_error_message(entry.reply.get(), DROPPED);
}

}  // namespace tarvo::framework::gtk
