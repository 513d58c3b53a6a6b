/*
 * Lists the framework's built-in plugins and builds the default application builder with each of
 * them added in that list's order.
 */
#include "framework/plugins/core_plugins.hpp"

#include "framework/plugins/default_builder.hpp"

namespace tarvo::framework {

// Each call makes new instances, so every builder gets plugins with their own state, such as event
// listeners and menus.
std::vector<PluginPtr> core_plugins() {
    return {
        std::make_shared<PathPlugin>(),    std::make_shared<EventPlugin>(),
        std::make_shared<WindowPlugin>(),  std::make_shared<WebviewPlugin>(),
        std::make_shared<AppPlugin>(),     std::make_shared<ResourcesPlugin>(),
        std::make_shared<ImagePlugin>(),   std::make_shared<MenuPlugin>(),
        std::make_shared<ChannelPlugin>(),
    };
}

AppBuilder default_app_builder() {
    auto builder = new_app_builder();
    for (auto& plugin : core_plugins()) builder.add_plugin(std::move(plugin));
    return builder;
}

std::string_view framework_version() { return TARVO_FRAMEWORK_VERSION; }

}  // namespace tarvo::framework
