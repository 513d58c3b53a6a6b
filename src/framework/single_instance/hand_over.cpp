// The whole hand-over in one call, so the plugin and the launcher cannot
// drift apart in what they send or how long they wait.
#include "framework/single_instance/hand_over.hpp"

#include "framework/single_instance/launch_message.hpp"

namespace tarvo::framework::single_instance {

std::expected<void, SendError> hand_over_launch(const std::string& path) {
    return send_message(path, current_launch_message(), SEND_LIMIT);
}

}  // namespace tarvo::framework::single_instance
