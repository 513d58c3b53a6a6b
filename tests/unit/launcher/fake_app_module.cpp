// Stands in for the application module, so a test can see that the launcher
// entered it and passed its status on.
#include <cstdio>

#include "app_module.hpp"

extern "C" int tarvo_app_main() {
    std::printf("fake application module\n");
    std::fflush(stdout);
    return 7;
}
