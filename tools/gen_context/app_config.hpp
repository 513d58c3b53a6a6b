// Reading config/app.json for the build: every section and field is known,
// typed and checked here, so a typo or a value this system cannot carry out
// fails the build with the file and field named, never a start.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/window_declaration.hpp"

namespace tarvo::gen_context {

struct SecurityConfig {
    std::optional<std::string> content_policy, dev_content_policy;
    bool freeze_prototype = false;
    bool policy_edits_disabled = false;
    std::vector<std::string> policy_edits_disabled_for;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
};

struct AppConfig {
    std::string product_name, version, identifier, package_name, authors, description;
    // Window `main`, as the framework's record; fields of the framework's
    // declaration with no counterpart here are checked, not carried.
    framework::WindowDeclaration window;
    SecurityConfig security;
    std::string dev_url, frontend_dist;
    std::vector<std::string> icon_files;
    std::string update_endpoint;  // the platform origin followed by the configured path
};

// `file` names the configuration in messages; `platform_origin` is the
// build's platform web origin.
std::expected<AppConfig, std::string> read_app_config(const nlohmann::ordered_json& doc,
                                                      const std::string& file,
                                                      const std::string& platform_origin);

// The C++ definitions of the generated identity, policy and settings constants.
std::string emit_app_config(const AppConfig& config);

// The C++ definition of context::generated::main_window(), which returns
// `window` (see context/main_window.hpp).
std::string emit_main_window(const framework::WindowDeclaration& window);

// `s` as a C++ string_view literal, every byte outside printable ASCII escaped.
std::string cpp_text(const std::string& s);

}  // namespace tarvo::gen_context
