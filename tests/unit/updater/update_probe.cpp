// The update task in a program of its own, for tests that run it from an
// application bundle: a headless application with the updater plugin whose
// setup step starts the shell's update task. It writes what happens as JSON
// lines on standard output: every log record, the task's end, whether the
// main window is still there, the exit path, and the exit code with the
// probe's peak resident size.
//
//   update_probe --manifest URL --pubkey B64 [--version V]
//                [--elevation refuse|root|missing] [--user nobody] [anything else, passed on]
//
// --elevation says how the administrator's prompt behaves: the user refuses,
// or it runs the command as root, or pkexec is missing. --user nobody:
// started as root, the probe runs as nobody but keeps root as its saved
// user, so that --elevation root can stand in for the administrator's
// prompt: the command the prompt would run is run as root, exactly as given,
// and only the password question is left out.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        emit({{"event", "record"},
              {"level", severity_name(r.level)},
              {"target", r.target},
              {"message", r.message}});
    }
};

class ExitProbe : public Plugin {
  public:
    std::string_view name() const override { return "exit-probe"; }
    void on_exit() override { emit({{"event", "exit-path"}}); }
};

// The largest resident size this process has had, in KiB.
std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

constexpr uid_t NOBODY = 65534;

// Runs `command` as root and waits: its standard error is the failure text.
std::expected<void, PlatformError> run_as_root(const std::vector<std::string>& command) {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(PlatformError::io("pipe failed"));
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0)
            ::_exit(120);
        ::dup2(err_pipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(err_pipe[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return std::unexpected(
        PlatformError::io(err.empty() ? "exit status " + std::to_string(status) : err));
}

// The administrator's prompt as the test asks for it.
class StandInPrompt final : public PrivilegedRunner {
  public:
    explicit StandInPrompt(bool grant) : grant_(grant) {}
    bool available() const override { return true; }
    std::expected<void, PlatformError> run(const std::vector<std::string>& command) const override {
        if (!grant_) return std::unexpected(PlatformError::runtime("dismissed"));
        return run_as_root(command);
    }

  private:
    bool grant_;
};

std::shared_ptr<const PrivilegedRunner> prompt_for(const std::string& elevation) {
    if (elevation == "missing") return std::make_shared<const PkexecRunner>("/nonexistent/pkexec");
    return std::make_shared<const StandInPrompt>(elevation == "root");
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]).starts_with("--")) opts[argv[i]] = argv[i + 1];

    if (opts["--user"] == "nobody") {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, 0) != 0 ||
            ::setresuid(NOBODY, NOBODY, 0) != 0) {
            std::perror("cannot become nobody");
            return 2;
        }
    }
    install_log_sink(std::make_shared<JsonSink>());

    AppContext context;
    context.identity.product_name = "Tarvo";
    context.identity.identifier = "com.tarvo.probe";
    context.identity.version_text = opts.contains("--version") ? opts["--version"] : "1.0.7";
    context.identity.version = *SemVer::parse(context.identity.version_text);
    context.windows.push_back(WindowDeclaration{});
    context.update["updater"] = {{"endpoints", json::array({opts["--manifest"]})},
                                 {"pubkey", opts["--pubkey"]}};

    auto backend = std::make_unique<HeadlessBackend>();

    auto builder = new_app_builder();
    builder.add_plugin(updater_plugin(prompt_for(opts["--elevation"])));
    builder.add_plugin(std::make_shared<ExitProbe>());
    builder.set_setup_step([](ApplicationHandle& app) -> std::expected<void, std::string> {
        asio::co_spawn(
            runtime_context(), tarvo::shell::run_update_check(app),
            [app](std::exception_ptr error) {
                emit({{"event", "task-ended"}, {"exception", static_cast<bool>(error)}});
                emit({{"event", "main-window"}, {"present", find_window(app, "main").has_value()}});
                app.exit(0);
            });
        return {};
    });
    const int code = run_application(std::move(builder), std::move(context), std::move(backend));
    emit({{"event", "exit"}, {"code", code}, {"peak_rss_kib", peak_rss_kib()}});
    std::fflush(stdout);
    std::_Exit(code);
}
