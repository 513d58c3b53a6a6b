// The relaunch after an update: leave through the normal exit path, then
// start the bundle's executable with the arguments this process had.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

class ApplicationHandle;

// The executable that the bundle's Contents/Info.plist names under
// CFBundleExecutable, inside Contents/MacOS.
std::expected<std::filesystem::path, IoError> bundle_executable(
    const std::filesystem::path& bundle);

// Starts the bundle's executable with `arguments`; does not wait for it.
std::expected<pid_t, IoError> launch_bundle(const std::filesystem::path& bundle,
                                            const std::vector<std::string>& arguments);

// Asks the application to end and start again from the installed bundle;
// the process then ends with status 0. Never returns: the calling thread
// waits until the process is gone.
[[noreturn]] void restart_app(const ApplicationHandle& app);

}  // namespace tarvo::framework
