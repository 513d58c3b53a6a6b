// The single-instance plugin: a second launch hands its arguments and working
// directory to the running instance and ends with status 0.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app.hpp"
#include "framework/app/plugin.hpp"
#include "framework/single_instance/hand_over.hpp"

namespace tarvo::framework {

// The application, the second launch's arguments (program path first) and its
// working directory. Runs on the listener's worker thread.
using SecondInstanceCallback =
    std::function<void(ApplicationHandle, std::vector<std::string>, std::string)>;

// Where the plugin reports its failures; the program leaves it unset, so
// they reach neither standard output nor the log file.
using SingleInstanceDiagnostics = std::function<void(std::string_view)>;

// The socket path follows `app.context().identity.identifier`. `earlier` is
// the launcher's try, when the launcher made one before it loaded the
// application; the plugin carries on from it.
PluginPtr single_instance_plugin(SecondInstanceCallback callback,
                                 SingleInstanceDiagnostics diagnostics = {},
                                 const single_instance::LauncherHandOver* earlier = nullptr);

}  // namespace tarvo::framework
