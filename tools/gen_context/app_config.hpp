// Reading config/app.json for the build: every section and field is known,
// typed and checked here, so a typo or a value this system cannot carry out
// fails the build with the file and field named, never a start.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvo::gen_context {

// The declaration of window `main`: the fields that have a counterpart on
// this system. The others must keep their declared default and are checked,
// not carried.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    bool url_external = false;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> prevent_overflow_margin;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title = "untitled";
    bool fullscreen = false, focus = true, focusable = true, transparent = false, maximized = false;
    bool visible = true, decorations = true, always_on_bottom = false, always_on_top = false;
    bool visible_on_all_workspaces = false, skip_taskbar = false;
    std::optional<std::string> theme;  // "light" or "dark"
    bool shadow = true, incognito = false;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;
    std::optional<std::array<std::uint8_t, 4>> background_color;
    bool javascript_disabled = false;
};

struct SecurityConfig {
    std::optional<std::string> content_policy, dev_content_policy;
    bool freeze_prototype = false;
    bool policy_edits_disabled = false;
    std::vector<std::string> policy_edits_disabled_for;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
};

struct AppConfig {
    std::string product_name, version, identifier, package_name, authors, description;
    WindowConfig window;
    SecurityConfig security;
    std::string dev_url, frontend_dist;
    std::vector<std::string> icon_files;
    std::string update_endpoint;  // the platform origin followed by the configured path
};

// `file` names the configuration in messages; `platform_origin` is the
// build's platform web origin.
std::expected<AppConfig, std::string> read_app_config(const nlohmann::ordered_json& doc, const std::string& file,
                                                      const std::string& platform_origin);

// The C++ definitions of the generated window, policy and settings constants.
std::string emit_app_config(const AppConfig& config);

// `s` as a C++ string_view literal, every byte outside printable ASCII escaped.
std::string cpp_text(const std::string& s);

}  // namespace tarvo::gen_context
