// The permission catalogue and the resolved permission table that the command
// gate consults for plugin commands. Both are built once from compiled-in data
// and never change afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/ipc/shell_pattern.hpp"

namespace tarvo::framework {

// A scope entry as a plugin reads it: text, list, map (byte order of keys) or
// one of the scalars null, flag and number.
struct ScopeValue {
    using List = std::vector<ScopeValue>;
    using Map = std::map<std::string, ScopeValue, std::less<>>;
    std::variant<std::nullptr_t, bool, double, std::string, List, Map> value = nullptr;

    bool operator==(const ScopeValue&) const = default;
};

struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    bool operator==(const CommandLists&) const = default;
};

// Absent lists stay apart from empty ones: a scope may give `allow` only.
struct ScopeLists {
    std::optional<std::vector<ScopeValue>> allow;
    std::optional<std::vector<ScopeValue>> deny;
    bool operator==(const ScopeLists&) const = default;
};

struct PermissionDef {
    std::string identifier;
    std::optional<std::uint64_t> version;
    std::optional<std::string> description;
    CommandLists commands;
    ScopeLists scope;
    std::optional<std::vector<std::uint8_t>> platforms;
    bool operator==(const PermissionDef&) const = default;
};

struct PermissionSetDef {
    std::string identifier;
    std::string description;
    // In stated order: identifiers of the same manifest, or full references
    // ("core:path:default") in the core group's set.
    std::vector<std::string> members;
    bool operator==(const PermissionSetDef&) const = default;
};

struct PermissionManifest {
    std::optional<PermissionSetDef> default_set;
    std::map<std::string, PermissionDef, std::less<>> permission_defs;
    std::map<std::string, PermissionSetDef, std::less<>> set_defs;
    std::optional<nlohmann::json> attached_json;
    bool operator==(const PermissionManifest&) const = default;
};

// Every permission the framework's core plugins and the added plugins
// publish, by manifest key ("core", "core:window", "opener", ...). No gate
// decision reads it; it documents what the table was resolved from.
struct PermissionCatalogue {
    std::map<std::string, PermissionManifest, std::less<>> manifests;
    bool operator==(const PermissionCatalogue&) const = default;
};

// Which pages a grant covers: the app-local origin, or remote pages whose
// full address matches a pattern.
struct GrantOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<ShellPattern> remote_url;  // Remote only

    static GrantOrigin local() { return {}; }
    static GrantOrigin remote(ShellPattern url) { return {Kind::Remote, std::move(url)}; }
    bool operator==(const GrantOrigin&) const = default;
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<ShellPattern> windows;
    std::vector<ShellPattern> webviews;
    std::optional<std::uint64_t> scope;  // key of `command_scopes`
    bool operator==(const CommandGrant&) const = default;
};

struct UrlScope {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
    bool operator==(const UrlScope&) const = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Command key ("plugin:" + plugin + "|" + command) to the grants that allow or
// deny it, keys compared byte for byte.
struct PermissionTable {
    GrantMap allowed;
    GrantMap denied;
    std::map<std::uint64_t, UrlScope> command_scopes;
    std::map<std::string, UrlScope, std::less<>> global_scopes;
    // When false the application's own commands are never tested.
    bool app_commands_gated = false;
    bool operator==(const PermissionTable&) const = default;
};

// The calling page as the gate sees it: the app-local origin, or a remote
// page with its full address.
struct PageOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url;  // Remote only

    static PageOrigin local() { return {}; }
    static PageOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
    bool operator==(const PageOrigin&) const = default;
};

// The compiled-in catalogue and the grants resolved from it at build time.
PermissionCatalogue build_permission_catalogue();
PermissionTable build_permission_table();

// The gate's lookup over a table: the grants for `command` (the full text as
// sent) that cover the page and its labels, copied in table order, or none. A
// matching entry in `denied` refuses first.
std::optional<std::vector<CommandGrant>> resolve_command_access(const PermissionTable& table,
                                                                std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const PageOrigin& origin);

}  // namespace tarvo::framework
