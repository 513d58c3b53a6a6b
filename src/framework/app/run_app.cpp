// The program's run on the default backend; linked only into the program,
// so tests never pull in a window system.
#include <cstdio>
#include <cstdlib>

#include "framework/app/app.hpp"

namespace tarvo::framework {

void run_app(AppBuilder builder, AppContext context) {
    const int code =
        run_application(std::move(builder), std::move(context), make_default_backend());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace tarvo::framework
