/*
 * Finishes window `main` and starts the shell's background work. It titles the window with the
 * version, starts the update check, turns on decorations and maximizes the window. Then it runs
 * one display check at once and starts the repeating loop.
 */
#include "shell/setup.hpp"

#include "framework/runtime/runtime.hpp"
#include "shell/customer_screen.hpp"
#include "shell/update_task.hpp"

namespace tarvo::shell {

using namespace framework;

std::expected<void, std::string> setup_shell(ApplicationHandle& app) {
    const std::string version = app_version(app);
    if (auto main = find_window(app, "main")) {
        (void)set_window_title(*main, "Tarvo v" + version);
    }
    spawn_detached(run_update_check(app));

    auto main = find_window(app, "main");
    // The title step tolerates a missing window, but from here on the program stops without it.
    if (!main) fatal_stop("main window not found");
    if (auto done = set_window_decorations(*main, true); !done)
        return std::unexpected(done.error().text());
    if (auto done = maximize_window(*main); !done) return std::unexpected(done.error().text());

    sync_customer_screen_window(app);
    spawn_detached(customer_screen_sync_loop(app));
    return {};
}

}  // namespace tarvo::shell
