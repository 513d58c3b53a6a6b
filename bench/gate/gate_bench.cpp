// One gate decision: the permission lookup under the authority's lock and the
// hand-over to a plugin that does nothing, plus the whole page-message path
// around it for comparison.
#include <benchmark/benchmark.h>

#include "framework/app/plugin.hpp"
#include "framework/ipc/authority.hpp"
#include "framework/ipc/dispatch.hpp"

using namespace tarvo::framework;

namespace {

// Answers as the "window" plugin and treats every command as handled without doing any work, so
// only the hand-over is measured; DoNotOptimize keeps its arguments from being optimized away.
class NoopPlugin : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    bool handle_command(std::string_view command, CommandCall& call) override {
        benchmark::DoNotOptimize(command.data());
        benchmark::DoNotOptimize(&call);
        return true;
    }
};

// Shared setup: an authority built from the permission catalogue and table, a plugin list holding
// only the no-op plugin, and a dispatch environment wired to both.
struct Fixture {
    std::shared_ptr<PermissionAuthority> authority =
        new_permission_authority(build_permission_catalogue(), build_permission_table());
    std::vector<PluginPtr> plugins{std::make_shared<NoopPlugin>()};
    DispatchEnv env;

    Fixture() {
        // This is the same key string that the page message in BM_PageMessageToPlugin carries in
        // its "key" field.
        env.invoke_key = "0123456789abcdef0123456789abcdef";
        env.app_origin = "tarvo://localhost";
        env.authority = authority;
        // The lambda captures `this`, so a Fixture must stay where it was built while env is in
        // use.
        env.plugins = [this](std::string_view name, CommandCall& call) {
            return call_plugin(plugins, name, call);
        };
    }
};

void BM_GateDecision(benchmark::State& state) {
    Fixture f;
    // A local page origin, paired with the "main" window and web view labels.
    const auto origin = PageOrigin::local();
    CommandCall call{.command = "maximize", .window_label = "main", .webview_label = "main"};
    for (auto _ : state) {
        // Each iteration does one lookup and one plugin call; a lookup without grants marks the
        // run as failed.
        auto lookup = f.authority->lookup("plugin:window|maximize", "main", "main", origin);
        if (!lookup.grants) state.SkipWithError("the grant went missing");
        benchmark::DoNotOptimize(call_plugin(f.plugins, "window", call));
    }
}
BENCHMARK(BM_GateDecision);

void BM_GateRefusalForARemotePage(benchmark::State& state) {
    Fixture f;
    // A remote page origin with the same command and labels; only the lookup is timed, whatever it
    // decides.
    const auto origin = PageOrigin::remote("https://platform.tarvo.invalid/main?d=2");
    for (auto _ : state) {
        auto lookup = f.authority->lookup("plugin:window|maximize", "main", "main", origin);
        benchmark::DoNotOptimize(lookup);
    }
}
BENCHMARK(BM_GateRefusalForARemotePage);

// From the message text as the web view delivers it to the plugin.
void BM_PageMessageToPlugin(benchmark::State& state) {
    Fixture f;
    // The raw text as the page sends it, parsed again on every iteration.
    const std::string body =
        R"({"key":"0123456789abcdef0123456789abcdef","cmd":"plugin:window|maximize","args":{}})";
    const std::string window = "main", page = "tarvo://localhost/index.html";
    // The same label serves as window and web view, and the page address is at the app-local
    // origin.
    for (auto _ : state) dispatch_page_call(f.env, window, window, page, body, nullptr);
}
BENCHMARK(BM_PageMessageToPlugin);

}  // namespace

BENCHMARK_MAIN();
