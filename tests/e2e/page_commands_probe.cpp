// The program's real context (permission table, catalogue, page API scripts)
// with the framework's plugins and the updater, on the GTK backend, showing a
// test page of its own at the app-local origin in window main.
//
//   page_commands_probe PAGE_DIR [UPDATE_ENDPOINT UPDATE_PUBKEY_B64]
//
// Serves the files of PAGE_DIR, plus /granted.json (the command keys the
// table grants). Pages report through the application command
// `probe_report`, printed as one JSON line; `probe_open` opens window
// `second` on /second.html. The updater settings are replaced when given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "context/build_app_context.hpp"
#include "framework/app/app.hpp"
#include "framework/backend/gtk/gtk_backend.hpp"
#include "framework/plugins/default_builder.hpp"
#include "framework/updater/updater_plugin.hpp"

namespace fw = tarvo::framework;
using nlohmann::json;

namespace {

std::mutex out_mutex;

void emit(const json& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line.dump() << std::endl;
}

class FolderAssets : public fw::AssetTable {
  public:
    FolderAssets(std::filesystem::path folder, std::string granted)
        : folder_(std::move(folder)), granted_(std::move(granted)) {}
    void prepare(fw::ApplicationHandle&) const override {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        if (key == "/granted.json")
            return std::vector<std::uint8_t>(granted_.begin(), granted_.end());
        if (key.find("..") != std::string_view::npos) return std::nullopt;
        std::ifstream file(folder_ / std::string(key.substr(1)), std::ios::binary);
        if (!file) return std::nullopt;
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries()
        const override {
        return {};
    }
    std::vector<fw::HashSource> hash_sources(std::string_view) const override { return {}; }

  private:
    std::filesystem::path folder_;
    std::string granted_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr,
                     "usage: page_commands_probe PAGE_DIR [UPDATE_ENDPOINT UPDATE_PUBKEY_B64]\n");
        return 2;
    }
    auto context = tarvo::context::build_app_context();
    if (!context) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 1;
    }
    auto granted = json::array();
    for (const auto& [key, grants] : context->permissions.allowed) granted.push_back(key);
    context->assets = std::make_shared<FolderAssets>(argv[1], granted.dump());
    // The developer tools on, so toggling them has something to do.
    context->windows.at(0).devtools = true;
    if (argc == 4) context->update["updater"] = {{"endpoints", {argv[2]}}, {"pubkey", argv[3]}};

    auto builder = fw::default_app_builder();
    builder.add_plugin(fw::updater_plugin());
    builder.set_command_handler([](fw::CommandCall call) {
        if (call.command == "probe_report") {
            emit({{"event", "report"},
                  {"window", call.window_label},
                  {"page_url", call.page_url},
                  {"report", call.args}});
            fw::reply_to_call(call, true);
            return true;
        }
        return false;
    });
    builder.set_setup_step([](fw::ApplicationHandle& app) -> std::expected<void, std::string> {
        auto second = fw::open_web_window(app, "second", fw::WindowUrl::local("second.html"),
                                          "Tarvo second", false, true);
        if (!second) return std::unexpected(second.error().text());
        emit({{"event", "ready"}});
        return {};
    });
    const int code =
        fw::run_application(std::move(builder), std::move(*context), fw::make_default_backend());
    emit({{"event", "exit"}, {"code", code}});
    std::fflush(stdout);
    std::_Exit(code);
}
