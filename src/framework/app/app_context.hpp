// The compiled-in application context: everything the framework needs
// besides the shell's own code, built once and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/ipc/permissions.hpp"
#include "framework/semver.hpp"
#include "framework/url.hpp"

namespace tarvo::framework {

class ApplicationHandle;

struct AppIdentity {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::string identifier;
    std::string display_name;
    std::string package_name;
    std::string authors;
    std::string description;
};

// Start address of a web window: a path served from the asset table, or an
// absolute address.
struct WindowUrl {
    enum class Kind { Local, External };
    Kind kind = Kind::Local;
    std::string path;          // Local
    std::optional<Url> url;    // External

    static WindowUrl local(std::string path) { return {Kind::Local, std::move(path), std::nullopt}; }
    static WindowUrl external(Url url) { return {Kind::External, {}, std::move(url)}; }
};

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct WindowDeclaration {
    std::string label = "main";
    bool create = true;
    WindowUrl url = WindowUrl::local("index.html");
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<std::variant<bool, std::pair<std::uint32_t, std::uint32_t>>> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "untitled";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    enum class Theme { Light, Dark };
    std::optional<Theme> theme;
    enum class TitleBarStyle { Visible, Transparent, Overlay };
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<std::pair<double, double>> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    bool has_window_effects = false;  // no effect settings are ever declared
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba8> background_color;
    enum class BackgroundThrottling { Disabled, Suspend, Throttle };
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
};

struct SecurityPolicy {
    std::optional<std::string> content_policy;
    std::optional<std::string> dev_content_policy;
    bool freeze_prototype = false;
    bool policy_edits_disabled = false;
    // The directives the framework leaves as written (the list form).
    std::vector<std::string> policy_edits_disabled_for;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    enum class Pattern { Brownfield, Isolation };
    Pattern pattern = Pattern::Brownfield;
    std::vector<std::string> inline_capabilities;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
};

// Where the front end comes from: an address, a directory or a list of files.
struct FrontendDist {
    enum class Kind { Url, Directory, Files };
    Kind kind = Kind::Directory;
    std::string value;
    std::vector<std::string> files;
};

struct BuildSettings {
    std::optional<Url> dev_url;
    std::optional<FrontendDist> frontend_dir;
    std::vector<std::string> icon_files;
};

// The framework's plugin-settings map: plugin name to its JSON settings.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct HashSource {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string text;
    bool operator==(const HashSource&) const = default;
};

// The compiled-in front end. Lookups decode anew every time and hand the
// caller a buffer of its own.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual void prepare(ApplicationHandle& app) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries() const = 0;
    virtual std::vector<HashSource> hash_sources(std::string_view page_key) const = 0;
};

struct RgbaIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool valid() const {
        return width != 0 && height != 0 && rgba.size() == std::size_t{width} * height * 4;
    }
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowDeclaration> windows;
    SecurityPolicy security;
    bool global_api = false;
    BuildSettings build;
    PluginSettings update;
    std::shared_ptr<const AssetTable> assets;
    std::optional<RgbaIcon> icon;
    PermissionTable permissions;
    PermissionCatalogue catalogue;
    std::array<std::string_view, 4> page_scripts{};
    // Fixed values the context states besides its fields.
    bool app_icon_present = false;
    bool tray_icon_present = false;
    bool macos_private_api = false;
    bool linux_app_id = false;
};

}  // namespace tarvo::framework
