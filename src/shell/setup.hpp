// The setup step: finishes window `main` and starts the shell's background work.
#pragma once

#include <expected>
#include <string>

#include "framework/app/app.hpp"

namespace tarvo::shell {

std::expected<void, std::string> setup_shell(framework::ApplicationHandle& app);

}  // namespace tarvo::shell
