// tarvo-admin-install STAGED BUNDLE: run as root by the administrator's
// prompt; puts the staged bundle in place of the installed one. Exit status 0
// on success, 1 with the reason on standard error otherwise.
#include <cstdio>

#include "framework/updater/admin_install.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tarvo-admin-install STAGED BUNDLE\n", stderr);
        return 1;
    }
    auto done = tarvo::framework::admin_install(argv[1], argv[2]);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
