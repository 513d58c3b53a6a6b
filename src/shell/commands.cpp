/*
 * Answers `get_platform_url` with the platform main address plus the fixed query, e.g.
 * ORIGIN/main?d=2; returns false for any other command.
 */
#include "shell/commands.hpp"

#include <string>

#include "shell/platform.hpp"

namespace tarvo::shell {

bool handle_invoke(framework::CommandCall call) {
    if (call.command != "get_platform_url") return false;
    std::string reply(PLATFORM_MAIN_URL);
    reply += '?';
    reply += PLATFORM_QUERY;
    framework::reply_to_call(call, reply);
    return true;
}

}  // namespace tarvo::shell
