// The update task in a program of its own, for tests that run it from an
// application bundle: a headless application with the updater plugin whose
// setup step starts the shell's update task. It writes what happens as JSON
// lines on standard output: every log record, the task's end, whether the
// main window is still there, the exit path and the exit code.
//
//   update_probe --manifest URL --pubkey B64 [--version V]
//                [--elevation refuse|accept] [anything else, passed on]
#include <asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app/app.hpp"
#include "framework/backend/headless/headless_backend.hpp"
#include "framework/log/log.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/updater/updater_plugin.hpp"
#include "shell/update_task.hpp"

namespace {

using namespace tarvo::framework;
using nlohmann::json;

std::mutex out_mutex;

void emit(const json& event) {
    std::lock_guard lock(out_mutex);
    const std::string line = event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

class JsonSink : public LogSink {
public:
    LogSeverity max_level() const override { return LogSeverity::Info; }
    void write(const LogRecord& r) override {
        emit({{"event", "record"}, {"level", severity_name(r.level)}, {"target", r.target}, {"message", r.message}});
    }
};

class ExitProbe : public Plugin {
public:
    std::string_view name() const override { return "exit-probe"; }
    void on_exit() override { emit({{"event", "exit-path"}}); }
};

int run_shell(const std::string& tool, const std::string& path) {
    const std::string cmd = tool + " '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]).starts_with("--")) opts[argv[i]] = argv[i + 1];

    install_log_sink(std::make_shared<JsonSink>());

    AppContext context;
    context.identity.product_name = "Tarvo";
    context.identity.identifier = "com.tarvo.probe";
    context.identity.version_text = opts.contains("--version") ? opts["--version"] : "1.0.7";
    context.identity.version = *SemVer::parse(context.identity.version_text);
    context.windows.push_back(WindowDeclaration{});
    context.update["updater"] = {{"endpoints", json::array({opts["--manifest"]})}, {"pubkey", opts["--pubkey"]}};

    auto backend = std::make_unique<HeadlessBackend>();
    if (opts["--elevation"] == "accept") {
        // The administrator: free to change the locked folder.
        backend->elevated_move_hook = [](const std::string& from, const std::string& to) {
            const auto parent = std::filesystem::path(to).parent_path().string();
            run_shell("chattr -i", parent);
            std::error_code ec;
            std::filesystem::remove_all(to, ec);
            std::filesystem::rename(from, to, ec);
            run_shell("chattr +i", parent);
            return !ec;
        };
    }

    auto builder = new_app_builder();
    builder.add_plugin(updater_plugin());
    builder.add_plugin(std::make_shared<ExitProbe>());
    builder.set_setup_step([](ApplicationHandle& app) -> std::expected<void, std::string> {
        asio::co_spawn(runtime_context(), tarvo::shell::run_update_check(app), [app](std::exception_ptr error) {
            emit({{"event", "task-ended"}, {"exception", static_cast<bool>(error)}});
            emit({{"event", "main-window"}, {"present", app.find_window("main").has_value()}});
            app.exit(0);
        });
        return {};
    });
    const int code = run_application(std::move(builder), std::move(context), std::move(backend));
    emit({{"event", "exit"}, {"code", code}});
    std::fflush(stdout);
    std::_Exit(code);
}
