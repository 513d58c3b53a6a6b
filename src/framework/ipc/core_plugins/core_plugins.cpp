/*
 * Builds the core plugin list in a fixed order. Five of the plugins are registered by name only,
 * so every command they receive goes unhandled. Also reports the framework version.
 */
#include "framework/ipc/core_plugins/core_plugins.hpp"

#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {

std::vector<PluginPtr> core_plugins() {
    return {
        std::make_shared<UnimplementedPlugin>("path"),
        std::make_shared<UnimplementedPlugin>("event"),
        std::make_shared<WindowPlugin>(),
        std::make_shared<WebviewPlugin>(),
        std::make_shared<AppPlugin>(),
        std::make_shared<UnimplementedPlugin>("resources"),
        std::make_shared<UnimplementedPlugin>("image"),
        std::make_shared<UnimplementedPlugin>("menu"),
        std::make_shared<ChannelPlugin>(),
    };
}

// A view of the TARVO_FRAMEWORK_VERSION macro's value; pages that ask for the version get exactly
// that text.
std::string_view framework_version() { return TARVO_FRAMEWORK_VERSION; }

}  // namespace tarvo::framework
