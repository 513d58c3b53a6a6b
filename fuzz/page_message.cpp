// Messages pages send over the command bridge, through the invoke key check,
// the command split and the permission gate to stand-in plugins. The input is
// the window label, a line break, the page address, a line break and the
// message body.
#include <memory>
#include <string>
#include <vector>

#include "framework/ipc/authority.hpp"
#include "framework/ipc/dispatch.hpp"

using namespace tarvo::framework;

namespace {

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

// Carries out every command but "unhandled"; "throw" throws the way a handler
// reading missing arguments does.
class StubPlugin : public Plugin {
  public:
    explicit StubPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle_command(std::string_view command, CommandCall& call) override {
        if (command == "unhandled") return false;
        if (command == "throw") (void)call.args.at("missing");
        reply_to_call(call, call.args);
        return true;
    }

  private:
    std::string name_;
};

struct Bridge {
    AppContext context;
    std::vector<PluginPtr> plugins;
    DispatchEnv env;

    Bridge() {
        context.build.frontend_dir = FrontendDist{FrontendDist::Kind::Directory, "../dist", {}};
        for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu",
                                 CHANNEL_PLUGIN_NAME.data(), "updater", "single-instance", "log"})
            plugins.push_back(std::make_shared<StubPlugin>(name));
        env.invoke_key = KEY;
        env.app_origin = "tarvo://localhost";
        env.context = &context;
        env.authority = new_permission_authority(build_permission_catalogue(), build_permission_table());
        env.plugins = &plugins;
        env.handler = [](CommandCall call) {
            if (call.command != "get_platform_url") return false;
            reply_to_call(call, "https://platform.tarvo.invalid/main");
            return true;
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bridge bridge;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\n');
    if (first == std::string_view::npos) return 0;
    const auto second = input.find('\n', first + 1);
    if (second == std::string_view::npos) return 0;
    const std::string window(input.substr(0, first));
    const std::string page(input.substr(first + 1, second - first - 1));

    auto responder = std::make_shared<Responder>([](bool, const nlohmann::json& value) { (void)value.dump(); });
    dispatch_page_call(bridge.env, window, window, page, input.substr(second + 1), responder);
    return 0;
}
