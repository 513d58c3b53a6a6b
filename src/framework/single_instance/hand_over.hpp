// Handing this launch to the instance that listens at a socket path: shared
// by the single-instance plugin and the launcher, so both send the same bytes
// under the same limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "framework/single_instance/unix_socket.hpp"

namespace tarvo::framework::single_instance {

// A launch sends its message into the listener's socket buffer, so it waits
// only when the backlog or the buffer is full.
inline constexpr std::chrono::seconds SEND_LIMIT{5};

// Sends this process's launch message (working directory and command line)
// to `path` and closes the connection.
std::expected<void, SendError> hand_over_launch(const std::string& path);

}  // namespace tarvo::framework::single_instance
