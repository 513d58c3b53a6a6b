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
#include <vector>

#include "framework/app/window_declaration.hpp"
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
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries()
        const = 0;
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
};

}  // namespace tarvo::framework
