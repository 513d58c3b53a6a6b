/*
 * Restarts the application from its installed bundle. bundle_executable reads the bundle's
 * Info.plist for the executable name and refuses any name that is not a plain file name.
 * launch_bundle spawns that executable with the given arguments, a cleared signal mask and default
 * signal actions, without waiting for it. restart_app takes the recorded launch and posts a
 * request to the main thread to exit and then relaunch, then parks the calling thread. If the
 * request can't be posted, it relaunches at once and ends the process itself with status 0.
 */
#include "framework/updater/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "framework/app/app.hpp"
#include "framework/log/log.hpp"
#include "framework/updater/bundle_info.hpp"
#include "framework/updater/launch.hpp"

extern char** environ;

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_TARGET = "tarvo_framework::app";
constexpr const char* LOG_FILE = "src/framework/updater/restart.cpp";

class SpawnActions {
  public:
    // ok_ records whether init succeeded, so destroy runs only on an initialized object and
    // launch_bundle can refuse to spawn otherwise.
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// The line passed in is the caller's, so each record points at the place where the failure was
// met.
void log_error(std::uint32_t line, std::string message) {
    log_lazy(LogSeverity::Error, LOG_TARGET, LOG_FILE, line, [&] { return std::move(message); });
}

// pause returns after each handled signal and the loop resumes, so the thread only stops when the
// process ends.
[[noreturn]] void wait_for_process_end() {
    for (;;) ::pause();
}

}  // namespace

std::expected<fs::path, IoError> bundle_executable(const fs::path& bundle) {
    auto info = read_bundle_info(bundle);
    if (!info) return std::unexpected(info.error());
    if (!info->executable)
        return std::unexpected(IoError::invalid_data((bundle / "Contents" / "Info.plist").string() +
                                                     " names no CFBundleExecutable"));
    // A file name inside Contents/MacOS, nothing that walks elsewhere.
    if (!is_plain_file_name(*info->executable))
        return std::unexpected(
            IoError::invalid_data("CFBundleExecutable is not a file name: " + *info->executable));
    return bundle / "Contents" / "MacOS" / *info->executable;
}

std::expected<pid_t, IoError> launch_bundle(const fs::path& bundle,
                                            const std::vector<std::string>& arguments) {
    auto executable = bundle_executable(bundle);
    if (!executable) return std::unexpected(executable.error());

    SpawnActions actions;
    SpawnAttributes attributes;
    // Either init failing is reported as ENOMEM.
    if (!actions.ok() || !attributes.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
    // The new process gets standard input, output and error, nothing else of
    // ours, and signals as a fresh process has them.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    // An empty mask, plus every signal set to its default through the two flags below, keeps this
    // process's blocked or ignored signals from carrying into the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &all);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = executable->string();
    std::vector<char*> argv;
    // argv[0] is the executable's full path.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    if (const int err = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environ))
        return std::unexpected(IoError::from_errno(err));
    return pid;
}

void restart_app(const ApplicationHandle& app) {
    // The launch recorded at startup is used, so the relaunch gets the original arguments even if
    // the executable has since been replaced.
    const LaunchInfo launch = launch_info();
    // A failure to find or start the bundle is only logged; nothing retries it.
    auto relaunch = [launch] {
        auto bundle = bundle_path_for(launch.executable);
        if (!bundle) {
            log_error(__LINE__, "failed to restart app: " + format_debug(bundle.error()));
            return;
        }
        if (auto started = launch_bundle(*bundle, launch.arguments); !started)
            log_error(__LINE__, "failed to restart app: " + format_debug(started.error()));
    };
    // exit_then receives relaunch to run as part of the exit it requests.
    const bool queued = post_to_main_thread(app, [app, relaunch] { app.exit_then(relaunch); });
    if (!queued) {
        log_error(__LINE__, "failed to request exit: " +
                                format_debug(PlatformError::failed_to_receive_message()));
        relaunch();
        // _Exit skips the normal exit path that would flush buffered streams, so they are flushed
        // by hand first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    wait_for_process_end();
}

}  // namespace tarvo::framework
