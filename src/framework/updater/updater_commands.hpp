// The `updater` plugin's page commands: check, download, install and
// download_and_install, answered from the worker runtime.
#pragma once

#include <string_view>

#include "framework/ipc/command.hpp"
#include "framework/updater/updater.hpp"

namespace tarvo::framework {

// False when `command` is not one of the updater's.
bool handle_updater_command(const ApplicationHandle& app, std::string_view command,
                            CommandCall& call);

}  // namespace tarvo::framework
