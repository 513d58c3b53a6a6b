// Messages pages send over the command bridge, through the invoke key check,
// the command split and the permission gate to stand-in plugins. The input is
// the window label, a line break, the page address, a line break and the
// message body. With TARVO_FUZZ_SHOW set, replaying an input prints the
// answer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "framework/ipc/authority.hpp"
#include "framework/ipc/dispatch.hpp"

using namespace tarvo::framework;

namespace {

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

// Stand-in plugins under the registered names (all but "opener" and "tray",
// whose granted commands meet no plugin): each carries out every command,
// answering with its arguments, unless they say otherwise: {"stub":
// "unhandled"} leaves the command unhandled, {"stub": "throw"} throws the way
// a handler reading missing arguments does.
bool stub_plugins(std::string_view plugin, CommandCall& call) {
    static const std::set<std::string, std::less<>> names{"path",
                                                          "event",
                                                          "window",
                                                          "webview",
                                                          "app",
                                                          "resources",
                                                          "image",
                                                          "menu",
                                                          std::string(CHANNEL_PLUGIN_NAME),
                                                          "updater",
                                                          "single-instance",
                                                          "log"};
    if (!names.contains(plugin)) {
        reject_unknown_plugin(call, plugin);
        return true;
    }
    const auto stub = call.args.is_object() ? call.args.find("stub") : call.args.end();
    if (stub != call.args.end() && *stub == "unhandled") return false;
    if (stub != call.args.end() && *stub == "throw") (void)call.args.at("missing");
    reply_to_call(call, call.args);
    return true;
}

struct Bridge {
    DispatchEnv env;

    Bridge() {
        env.invoke_key = KEY;
        env.app_origin = "tarvo://localhost";
        env.authority =
            new_permission_authority(build_permission_catalogue(), build_permission_table());
        env.plugins = stub_plugins;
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

    auto responder = std::make_shared<Responder>([](bool ok, const nlohmann::json& value) {
        const auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (std::getenv("TARVO_FUZZ_SHOW"))
            std::fprintf(stderr, "%s %s\n", ok ? "ok" : "error", text.c_str());
    });
    dispatch_page_call(bridge.env, window, window, page, input.substr(second + 1), responder);
    return 0;
}
