// Handing this launch to the instance that listens at a socket path: shared
// by the single-instance plugin and the launcher, so both send the same bytes
// under the same limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "framework/single_instance/unix_socket.hpp"

namespace tarvo::framework::single_instance {

// A launch sends its message into the listener's socket buffer, so it waits
// only when the backlog or the buffer is full. The launcher's try and the
// plugin's together stay within it.
inline constexpr std::chrono::seconds SEND_LIMIT{5};

// Sends this process's launch message (working directory and command line)
// to `path` and closes the connection, waiting no later than `deadline`.
std::expected<void, SendError> hand_over_launch(const std::string& path,
                                                std::chrono::steady_clock::time_point deadline);

// What the launcher's try left for the application module. Plain data: the
// launcher carries its own copy of the C++ runtime.
struct LauncherHandOver {
    std::int64_t deadline_ns = 0;  // steady clock, shared by both tries
    SendError::Kind kind = SendError::Kind::NotFound;
    char text[256] = {};  // the error, cut to fit
};

LauncherHandOver launcher_hand_over(std::chrono::steady_clock::time_point deadline,
                                    const SendError& error);

// When the launcher found nobody listening, the plugin tries again (another
// launch may have started listening since) within what is left of the same
// limit. Any other outcome stands: trying again could wait a second limit,
// or send a second copy after the first went out in part.
struct PluginTry {
    bool again = true;
    std::chrono::steady_clock::time_point deadline;
    SendError error;  // why not, when `again` is false
};
PluginTry plugin_try(const LauncherHandOver* earlier);

}  // namespace tarvo::framework::single_instance
