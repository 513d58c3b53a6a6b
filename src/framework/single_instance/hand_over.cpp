// The whole hand-over in one call, so the plugin and the launcher cannot
// drift apart in what they send or how long they wait.
#include "framework/single_instance/hand_over.hpp"

#include <algorithm>
#include <cstring>

#include "framework/single_instance/launch_message.hpp"

namespace tarvo::framework::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::expected<void, SendError> hand_over_launch(const std::string& path,
                                                Clock::time_point deadline) {
    return send_message(path, current_launch_message(), deadline);
}

LauncherHandOver launcher_hand_over(Clock::time_point deadline, const SendError& error) {
    LauncherHandOver earlier;
    earlier.deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    earlier.kind = error.kind;
    const auto length = std::min(error.text.size(), sizeof earlier.text - 1);
    std::memcpy(earlier.text, error.text.data(), length);
    earlier.text[length] = '\0';
    return earlier;
}

PluginTry plugin_try(const LauncherHandOver* earlier) {
    if (!earlier) return {true, Clock::now() + SEND_LIMIT, {}};
    const Clock::time_point deadline{std::chrono::nanoseconds(earlier->deadline_ns)};
    if (earlier->kind == SendError::Kind::Other)
        return {false, deadline, {earlier->kind, earlier->text}};
    return {true, deadline, {}};
}

}  // namespace tarvo::framework::single_instance
