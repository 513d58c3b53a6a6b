// A plugin: named, initialised in registration order when the application is
// built, told when the application exits, and asked for its page commands.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app_context.hpp"
#include "framework/error.hpp"
#include "framework/ipc/command.hpp"

namespace tarvo::framework {

class ApplicationHandle;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;

    // Runs while the application is built, before any window exists. A
    // failure ends start-up.
    virtual std::expected<void, PlatformError> initialize(ApplicationHandle& app) {
        (void)app;
        return {};
    }

    // The application is leaving through its normal exit path.
    virtual void on_exit() {}

    // The page in window `label` is gone: its document was replaced or its
    // window destroyed. Whatever the plugin kept for that page goes with it.
    virtual void on_page_gone(const std::string& label) { (void)label; }

    // A start script added to every web view, or empty.
    virtual std::string start_script() const { return {}; }

    // A page command addressed to this plugin, already past the gate. False
    // when the plugin has no such command.
    virtual bool handle_command(std::string_view command, CommandCall& call) {
        (void)command;
        (void)call;
        return false;
    }
};

using PluginPtr = std::shared_ptr<Plugin>;

// Hands a plugin command (`call.command` is the command part) to the plugin
// named `plugin_name`, the first of that name in `plugins`; false when that
// plugin has no such command. With no plugin of that name the call fails with
// "plugin <name> not found" and counts as handled.
bool call_plugin(const std::vector<PluginPtr>& plugins, std::string_view plugin_name,
                 CommandCall& call);

}  // namespace tarvo::framework
