#include "framework/ipc/core_plugins/core_plugins.hpp"

#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {

std::vector<PluginPtr> core_plugins() {
    return {
        std::make_shared<PathPlugin>(),
        std::make_shared<EventPlugin>(),
        std::make_shared<WindowPlugin>(),
        std::make_shared<WebviewPlugin>(),
        std::make_shared<AppPlugin>(),
        std::make_shared<ResourcesPlugin>(),
        std::make_shared<ImagePlugin>(),
        std::make_shared<MenuPlugin>(),
        std::make_shared<ChannelPlugin>(),
    };
}

std::string_view framework_version() { return TARVO_FRAMEWORK_VERSION; }

}  // namespace tarvo::framework
