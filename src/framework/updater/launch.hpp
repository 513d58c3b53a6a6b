// How this process was started: its executable and arguments, taken when
// the updater plugin starts, before an update can move the executable away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

struct LaunchInfo {
    std::filesystem::path executable;    // empty when it could not be had
    std::vector<std::string> arguments;  // without the program name
};

// Records the launch once; later calls keep the first record.
void record_launch_info();
// The recorded launch, or the present one when nothing was recorded.
LaunchInfo launch_info();

// The running executable's path.
std::expected<std::filesystem::path, IoError> current_executable();
// The arguments after the program name, from /proc/self/cmdline.
std::vector<std::string> read_process_arguments();

// The application bundle of an executable: its folder, or two folders
// further up from ".../Contents/MacOS".
std::expected<std::filesystem::path, UpdateError> bundle_path_for(
    const std::filesystem::path& executable);

}  // namespace tarvo::framework
