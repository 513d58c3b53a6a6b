/*
 * Checks for an update once, then downloads and installs it and restarts the application. `update`
 * carries each step's failure out as an UpdateError, and `run_update_check` logs it as the one
 * error record; progress records are logged along the way.
 */
#include "shell/update_task.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "framework/debug.hpp"
#include "framework/updater/restart.hpp"
#include "framework/updater/updater.hpp"
#include "shell/shell_log.hpp"

namespace tarvo::shell {

using namespace framework;

asio::awaitable<std::expected<void, UpdateError>> update(ApplicationHandle app) {
    shell_log(LogSeverity::Info, log_line::CHECKING_FOR_UPDATES,
              [] { return std::string("checking for updates..."); });
    auto updater = load_updater(app);
    if (!updater) co_return std::unexpected(updater.error());
    auto available = co_await check_for_update(*updater);
    if (!available) co_return std::unexpected(available.error());
    // No update offered counts as success, so nothing is logged as a failure.
    if (!*available) co_return std::expected<void, UpdateError>{};

    // Belongs to this one download; the callbacks run one after the other.
    std::uint64_t downloaded = 0;
    // `downloaded` is captured by reference; it lives in this coroutine frame, which stays
    // suspended at the co_await below while the callbacks run. For example, chunks of 4096 then
    // 1000 bytes log 4096 and then 5096.
    auto on_chunk = [&downloaded](std::size_t chunk, std::optional<std::uint64_t> total) {
        downloaded += chunk;
        shell_log(LogSeverity::Info, log_line::DOWNLOADED, [&] {
            return "downloaded " + std::to_string(downloaded) + " from " +
                   debug_optional_number(total);
        });
    };
    auto on_finish = [] {
        shell_log(LogSeverity::Info, log_line::DOWNLOAD_FINISHED,
                  [] { return std::string("download finished"); });
    };
    auto installed = co_await download_and_install_update(**available, on_chunk, on_finish);
    if (!installed) co_return std::unexpected(installed.error());

    shell_log(LogSeverity::Info, log_line::UPDATE_INSTALLED,
              [] { return std::string("update installed"); });
    // Restarts only after an installed update, and only after its record is logged.
    restart_app(app);
}

asio::awaitable<void> run_update_check(ApplicationHandle app) {
    auto done = co_await update(std::move(app));
    if (!done)
        shell_log(LogSeverity::Error, log_line::UPDATER_FAILED,
                  [&] { return "updater failed: " + format_debug(done.error()); });
}

}  // namespace tarvo::shell
