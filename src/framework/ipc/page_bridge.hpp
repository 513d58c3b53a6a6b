// What the application holds of the page command bridge: one bridge per
// running application, built from what the bridge needs of it. The gate, the
// invoke key check and the start scripts stay behind this interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc/command.hpp"
#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

// Hands a plugin command (`call.command` is the command part) to the
// registered plugin named `plugin`; false when that plugin has no such
// command. A call for a plugin that is not registered fails there
// (`reject_unknown_plugin`) and counts as handled.
using PluginCommands = std::function<bool(std::string_view plugin, CommandCall& call)>;

struct PageBridgeSetup {
    std::string invoke_key;
    std::string app_origin;  // "tarvo://localhost"
    // The front end's address when it is served from one (a development
    // server), else empty: its pages count as the application's own.
    std::string frontend_url;
    PermissionCatalogue catalogue;
    PermissionTable permissions;
    PluginCommands plugins;  // the registered plugins
    CommandHandler handler;  // the application's own commands
};

class PageBridge {
  public:
    virtual ~PageBridge() = default;

    // One raw message from the page in a window; `page_url` is the web view's
    // own address, `body` the JSON text the bridge script sent.
    virtual void on_page_message(const std::string& window_label, const std::string& webview_label,
                                 const std::string& page_url, std::string_view body,
                                 std::shared_ptr<Responder> responder) const = 0;

    // The framework's start scripts for one web view, in order.
    virtual std::vector<std::string> start_scripts(const std::string& window_label,
                                                   const std::string& webview_label) const = 0;
};

std::unique_ptr<PageBridge> new_page_bridge(PageBridgeSetup setup);

}  // namespace tarvo::framework
