// The `updater` plugin: checks its settings when the application is built,
// notes how the process was launched, for the relaunch after an update, and
// holds the way the updater asks for administrator rights.
#pragma once

#include <memory>

#include "framework/app/plugin.hpp"
#include "framework/updater/privileged_runner.hpp"
#include "framework/updater/restart.hpp"
#include "framework/updater/update_error.hpp"
#include "framework/updater/updater.hpp"

namespace tarvo::framework {

// `privileged` asks for administrator rights; pkexec when none is given.
PluginPtr updater_plugin(std::shared_ptr<const PrivilegedRunner> privileged = nullptr);

// The `updater` plugin's way to ask for administrator rights, or pkexec when
// the application has no such plugin.
std::shared_ptr<const PrivilegedRunner> privileged_runner_of(const ApplicationHandle& app);

}  // namespace tarvo::framework
