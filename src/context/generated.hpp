// Constants the build generates from config/, icons/ and the loader build.
// Plain constant data only: the launcher links this too, and must not pull
// in the framework.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tarvo::context::generated {

struct AssetBlob {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

// The fields of window `main` that have a counterpart on this system; the
// build has checked that every other field keeps its default.
struct WindowConstants {
    std::string_view label;
    bool create;
    std::string_view url;
    bool url_external;  // an absolute address rather than a path at the app-local origin
    std::optional<std::string_view> user_agent;
    bool drag_drop_enabled;
    bool center;
    std::optional<double> x, y;
    double width, height;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> prevent_overflow_margin;
    bool resizable, maximizable, minimizable, closable;
    std::string_view title;
    bool fullscreen, focus, focusable, transparent, maximized, visible, decorations;
    bool always_on_bottom, always_on_top, visible_on_all_workspaces, skip_taskbar;
    std::optional<bool> theme_dark;
    bool shadow, incognito;
    std::optional<std::string_view> proxy_url;
    bool zoom_hotkeys_enabled;
    std::optional<bool> devtools;
    std::optional<std::array<std::uint8_t, 4>> background_color;
    bool javascript_disabled;
};

struct HeaderConstant {
    std::string_view name, value;
};

struct SecurityConstants {
    std::optional<std::string_view> content_policy, dev_content_policy;
    bool freeze_prototype;
    bool policy_edits_disabled;
    std::span<const std::string_view> policy_edits_disabled_for;
    bool has_extra_headers;
    std::span<const HeaderConstant> extra_headers;
};

extern const AssetBlob ASSETS[];
extern const std::size_t ASSET_COUNT;
extern const std::string_view SCRIPT_HASHES[];
extern const std::size_t SCRIPT_HASH_COUNT;
extern const unsigned char ICON_RGBA[4096];

extern const std::string_view PRODUCT_NAME, VERSION, IDENTIFIER, PACKAGE_NAME, AUTHORS, DESCRIPTION;
extern const WindowConstants MAIN_WINDOW;
extern const SecurityConstants SECURITY;
extern const std::string_view DEV_URL, FRONTEND_DIST;
extern const std::span<const std::string_view> ICON_FILES;
extern const std::string_view PLATFORM_ORIGIN, UPDATE_ENDPOINT, UPDATE_PUBKEY;

}  // namespace tarvo::context::generated
