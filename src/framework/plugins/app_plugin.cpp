/*
 * Answers the app plugin's page commands from the live application's identity and version. It
 * works out from the executable's path alone whether the program runs inside an application
 * bundle. A command gets an answer only while the application still exists. Otherwise, or for an
 * unknown name, it is reported as not handled.
 */
#include <filesystem>

#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

// Checks path text only, with no filesystem access. "/A/Foo.app/Contents/MacOS/foo" gives "app";
// "/usr/bin/foo" gives none.
std::optional<std::string> bundle_type_of(const std::string& executable_path) {
    const std::filesystem::path exe(executable_path);
    const auto macos = exe.parent_path();
    const auto contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".app")
        return "app";
    return std::nullopt;
}

bool AppPlugin::handle_command(std::string_view command, CommandCall& call) {
    const auto app = this->app();
    // Once the application is gone, every command is reported as not handled.
    if (!app) return false;
    const auto& identity = app->context().identity;
    if (command == "version") {
        reply_to_call(call, app_version(*app));
    } else if (command == "name") {
        reply_to_call(call, identity.product_name);
    } else if (command == "identifier") {
        reply_to_call(call, identity.identifier);
    } else if (command == "framework_version") {
        reply_to_call(call, std::string(framework_version()));
    } else if (command == "bundle_type") {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // If the executable path cannot be read, the reply is null rather than an error.
        const auto type = ec ? std::nullopt : bundle_type_of(exe.string());
        reply_to_call(call, type ? nlohmann::json(*type) : nlohmann::json(nullptr));
    } else {
        return false;
    }
    return true;
}

}  // namespace tarvo::framework
