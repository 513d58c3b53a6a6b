// The single-instance plugin: a second launch hands its arguments and working
// directory to the running instance and ends with status 0.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app.hpp"
#include "framework/app/plugin.hpp"

namespace tarvo::framework {

// The application, the second launch's arguments (program path first) and its
// working directory. Runs on the listener's worker thread.
using SecondInstanceCallback = std::function<void(ApplicationHandle, std::vector<std::string>, std::string)>;

// Where the plugin reports its failures; the program leaves it unset, so
// they reach neither standard output nor the log file.
using SingleInstanceDiagnostics = std::function<void(std::string_view)>;

// The socket path follows `app.context().identity.identifier`.
PluginPtr single_instance_plugin(SecondInstanceCallback callback, SingleInstanceDiagnostics diagnostics = {});

}  // namespace tarvo::framework
