/*
 * Hands a command to the first plugin of the given name, skipping null entries; an unknown name is
 * rejected and counts as handled.
 */
#include "framework/app/plugin.hpp"

namespace tarvo::framework {

bool call_plugin(const std::vector<PluginPtr>& plugins, std::string_view plugin_name,
                 CommandCall& call) {
    for (const auto& plugin : plugins) {
        if (plugin && plugin->name() == plugin_name)
            return plugin->handle_command(call.command, call);
    }
    reject_unknown_plugin(call, plugin_name);
    return true;
}

}  // namespace tarvo::framework
