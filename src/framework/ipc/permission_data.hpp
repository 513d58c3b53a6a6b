// The shape of the permission data that the build tool generates from
// config/: constants only, turned into the catalogue and the table at start.
#pragma once

#include <span>
#include <string_view>

namespace tarvo::framework::permission_data {

struct OptionalText {
    bool present = false;
    std::string_view text;
};

struct Permission {
    std::string_view identifier;
    OptionalText description;
    std::span<const std::string_view> allow_commands;
    std::span<const std::string_view> deny_commands;
    OptionalText allow_scope_json;  // a JSON array of scope values
    OptionalText deny_scope_json;
};

struct Set {
    std::string_view identifier;
    std::string_view description;
    std::span<const std::string_view> members;
};

struct Manifest {
    std::string_view key;
    bool has_default_set = false;
    Set default_set;
    std::span<const Permission> permissions;  // in identifier order
};

// A grant for pages of the app-local origin.
struct Grant {
    std::string_view key;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
};

struct GlobalScope {
    std::string_view plugin;
    std::string_view allow_json;
    std::string_view deny_json;
};

extern const std::span<const Manifest> MANIFESTS;
extern const std::span<const Grant> ALLOWED;  // in key order
extern const std::span<const Grant> DENIED;
extern const std::span<const GlobalScope> GLOBAL_SCOPES;
extern const bool APP_COMMANDS_GATED;

}  // namespace tarvo::framework::permission_data
