// The shell's own page command, answered for every page that carries the key.
#pragma once

#include "framework/ipc/command.hpp"

namespace tarvo::shell {

// Knows exactly `get_platform_url`; false for every other name.
bool handle_invoke(framework::CommandCall call);

}  // namespace tarvo::shell
