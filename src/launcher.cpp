// The program's entry. A launch that the running instance takes over ends
// here, before the window system's libraries are loaded: mapping and binding
// them alone takes far longer than the hand-over itself. Every other launch
// loads the application module from this bundle and runs it.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app_module.hpp"
#include "context/generated.hpp"
#include "framework/single_instance/hand_over.hpp"
#include "framework/single_instance/launch_message.hpp"
#include "framework/trace/startup_trace.hpp"

namespace {

constexpr int FATAL_STATUS = 101;

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(FATAL_STATUS);
}

// This executable's own path as the kernel knows it: neither the working
// directory nor how the program was named on the command line matters.
std::optional<std::string> own_executable() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The module sits in the Frameworks folder beside the executable's MacOS
// folder, so the two travel together when the bundle is moved or replaced.
std::optional<std::string> module_path() {
    auto path = own_executable();
    if (!path) return std::nullopt;
    for (int level = 0; level < 2; ++level) path->erase(std::min(path->size(), path->rfind('/')));
    return *path + "/Frameworks/" TARVO_APP_MODULE_NAME;
}

}  // namespace

int main() {
    namespace si = tarvo::framework::single_instance;
    tarvo::trace::mark("launcher");
    // Nothing but a delivered launch ends here. On any failure the module's
    // single-instance plugin carries on from this try and handles what it
    // finds (a socket left by a dead instance, a path to listen on), so this
    // touches nothing.
    const auto deadline = std::chrono::steady_clock::now() + si::SEND_LIMIT;
    const auto path = si::socket_path_for(tarvo::context::generated::IDENTIFIER);
    const auto sent = si::hand_over_launch(path, deadline);
    if (sent) return 0;
    const auto earlier = si::launcher_hand_over(deadline, sent.error());

    const auto module = module_path();
    if (!module)
        stop("unable to find the application module: " + std::string(std::strerror(errno)));
    // Every symbol is bound now, so a module that does not fit its libraries
    // fails here with a report instead of in the middle of a run. Local
    // binding keeps the module's libraries out of everybody's symbol scope.
    tarvo::trace::mark("module-load");
    void* handle = ::dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) stop(std::string("unable to load the application module: ") + ::dlerror());
    auto* entry =
        reinterpret_cast<decltype(&tarvo_app_main)>(::dlsym(handle, tarvo::APP_ENTRY_SYMBOL));
    if (!entry) stop(std::string("unable to load the application module: ") + ::dlerror());
    tarvo::trace::mark("module-loaded");
    return entry(&earlier);
}
