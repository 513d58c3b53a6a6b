// The shell's answer to a second launch: bring window `main` to the front.
#pragma once

#include <string>
#include <vector>

#include "framework/app/app.hpp"

namespace tarvo::shell {

// The launch's arguments and working directory are not used. Without window
// `main` there is nothing to show, and the instance simply stays up.
void on_second_instance(framework::ApplicationHandle app, std::vector<std::string> args,
                        std::string cwd);

}  // namespace tarvo::shell
