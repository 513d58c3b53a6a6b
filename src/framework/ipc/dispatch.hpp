// The page command bridge's native side: every message a page sends comes
// through `dispatch_page_call`, which checks the invoke key, splits plugin
// commands from the application's, applies the permission gate and hands the
// call on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app_context.hpp"
#include "framework/app/plugin.hpp"
#include "framework/ipc/command.hpp"

namespace tarvo::framework {

class PermissionAuthority;

// What the bridge needs of the running application.
struct DispatchEnv {
    std::string invoke_key;
    std::string app_origin;  // "tarvo://localhost"
    const AppContext* context = nullptr;
    std::shared_ptr<PermissionAuthority> authority;
    const std::vector<PluginPtr>* plugins = nullptr;  // registered plugins, in order
    CommandHandler handler;                           // the application's own commands
};

// The framework's internal channel plugin and the one command of it that
// passes the gate without a grant: pages fetch data the native side queued.
inline constexpr std::string_view CHANNEL_PLUGIN_NAME = "__tarvo_channel__";
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__tarvo_channel__|fetch";

// Hands a plugin command (`call.command` is the command part) to the
// registered plugin named `plugin_name`; false when that plugin has no such
// command. With no plugin of that name the call fails with "plugin <name> not
// found" and counts as handled.
bool call_plugin(const std::vector<PluginPtr>& plugins, std::string_view plugin_name,
                 CommandCall& call);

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

// The framework's own plugins, registered before the application's.
std::vector<PluginPtr> core_plugins();

}  // namespace tarvo::framework
