// Temporary: stands in until the page bridge library is in the tree.
#include "framework/ipc/dispatch.hpp"

namespace tarvo::framework {
void dispatch_page_call(const DispatchEnv&, const std::string&, const std::string&, const std::string&,
                        std::string_view, std::shared_ptr<Responder>) {}
std::vector<std::string> framework_start_scripts(const std::string&, const std::string&, const std::string&) {
    return {};
}
std::vector<PluginPtr> core_plugins() { return {}; }
}  // namespace tarvo::framework
