// The `updater` plugin: checks its settings when the application is built
// and notes how the process was launched, for the relaunch after an update.
#pragma once

#include "framework/app/plugin.hpp"
#include "framework/updater/restart.hpp"
#include "framework/updater/update_error.hpp"
#include "framework/updater/updater.hpp"

namespace tarvo::framework {

PluginPtr updater_plugin();

}  // namespace tarvo::framework
