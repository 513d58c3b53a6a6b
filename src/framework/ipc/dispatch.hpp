// The page command bridge's native side: every message a page sends comes
// through `dispatch_page_call`, which checks the invoke key, splits plugin
// commands from the application's, applies the permission gate and hands the
// call on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc/command.hpp"
#include "framework/ipc/page_bridge.hpp"
#include "framework/ipc/report_budget.hpp"

namespace tarvo::framework {

class PermissionAuthority;

// A page can post calls with a wrong key as fast as it likes; standard error
// may go to a file on a till. These many lines per interval are written.
inline constexpr std::size_t WRONG_KEY_LINES = 10;
inline constexpr std::chrono::seconds WRONG_KEY_INTERVAL{60};

// What the bridge needs of the running application.
struct DispatchEnv {
    std::string invoke_key;
    std::string app_origin;  // "tarvo://localhost"
    // The front end's address when it is served from one (a development
    // server), else empty: its pages count as the application's own.
    std::string frontend_url;
    std::shared_ptr<PermissionAuthority> authority;
    PluginCommands plugins;  // the registered plugins
    CommandHandler handler;  // the application's own commands
    std::shared_ptr<ReportBudget> wrong_key_lines =
        std::make_shared<ReportBudget>(WRONG_KEY_LINES, WRONG_KEY_INTERVAL);
};

// The framework's internal channel plugin and the one command of it that
// passes the gate without a grant: pages fetch data the native side queued.
inline constexpr std::string_view CHANNEL_PLUGIN_NAME = "__tarvo_channel__";
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__tarvo_channel__|fetch";

// Handles one raw message from a page. `page_url` is the web view's own
// address; the message body is the JSON text the bridge script sent.
void dispatch_page_call(const DispatchEnv& env, const std::string& window_label,
                        const std::string& webview_label, const std::string& page_url,
                        std::string_view body, std::shared_ptr<Responder> responder);

// The framework's start scripts for one web view, in order, with the invoke
// key filled in: page marker and internal object with labels, the bridge,
// the pattern script. The page API scripts and plugin scripts follow them.
std::vector<std::string> framework_start_scripts(const std::string& invoke_key,
                                                 const std::string& window_label,
                                                 const std::string& webview_label);

}  // namespace tarvo::framework
