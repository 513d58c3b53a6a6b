// Runs on the single-instance listener's worker: the focus is queued for the
// main thread and not waited for.
#include "shell/second_instance.hpp"

namespace tarvo::shell {

void on_second_instance(framework::ApplicationHandle app, std::vector<std::string> args,
                        std::string cwd) {
    (void)args;
    (void)cwd;
    // A focus that fails changes nothing the user could act on; the next
    // launch simply tries again.
    if (auto main = framework::find_window(app, "main")) (void)framework::focus_window(*main);
}

}  // namespace tarvo::shell
