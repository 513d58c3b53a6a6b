// The replies to page messages that are still open, kept on the main thread.
//
// WebKit answers a message with `undefined` as soon as the last reference to
// its reply goes away, which a page reads as success. A call the application
// drops on purpose (a wrong invoke key) must leave the page's promise pending
// instead, so a dropped reply is parked rather than released. Parking is
// bounded: a page's parked replies go when its document is replaced or its
// window is destroyed, and at most PARKED_PER_WINDOW stay per window, the
// oldest let go first, so a page that floods the bridge with bad calls cannot
// grow the process without limit. A reply let go unanswered is failed with
// DROPPED first, so that even then no dropped call reads as a success.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "framework/backend/gtk/gobject_ref.hpp"

namespace tarvo::framework::gtk {

class ReplyBook {
  public:
    static constexpr std::size_t PARKED_PER_WINDOW = 256;
    static constexpr const char* DROPPED = "page call dropped";

    std::uint64_t open(const std::string& label, WebKitScriptMessageReply* reply,
                       JSCContext* context);
    // `payload` is JSON text for a value, or the message of an error.
    void answer(std::uint64_t id, bool ok, const std::string& payload);
    // The application let go of the call without answering it.
    void park(std::uint64_t id);
    // The window's document was replaced: parked replies have no page left.
    void release_parked(const std::string& label);
    // The window is gone: nothing of it is kept.
    void release_window(const std::string& label);

  private:
    void let_go(std::uint64_t id);

    struct Entry {
        std::string label;
        ScriptReplyRef reply;
        GObjectRef<JSCContext> context;
        bool parked = false;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::string, std::deque<std::uint64_t>> parked_;  // per window, oldest first
    std::uint64_t next_id_ = 1;
};

}  // namespace tarvo::framework::gtk
