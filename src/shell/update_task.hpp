// The update task: once per start, ask the update server for a newer
// version, download, verify and install it, and relaunch.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>

#include "framework/app/app.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::shell {

// The road itself: success when no update is offered; after an installed
// update it relaunches and does not return.
asio::awaitable<std::expected<void, framework::UpdateError>> update(
    framework::ApplicationHandle app);

// The task body: runs `update` once and logs its one failure, if any.
asio::awaitable<void> run_update_check(framework::ApplicationHandle app);

}  // namespace tarvo::shell
