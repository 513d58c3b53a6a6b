// Stands in for the application module, so a test can see that the launcher
// entered it, passed its status on and told it how its own hand-over went.
// With FAKE_MODULE_HOLD set it runs on until its standard input closes, as
// the application would.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_module.hpp"

extern "C" int tarvo_app_main(const tarvo::framework::single_instance::LauncherHandOver* earlier) {
    using Kind = tarvo::framework::single_instance::SendError::Kind;
    const char* kind = !earlier                          ? "none"
                       : earlier->kind == Kind::NotFound ? "not found"
                       : earlier->kind == Kind::Refused  ? "refused"
                                                         : "other";
    std::printf("fake application module\nearlier hand-over: %s\n", kind);
    std::fflush(stdout);
    if (std::getenv("FAKE_MODULE_HOLD")) {
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
    }
    return 7;
}
