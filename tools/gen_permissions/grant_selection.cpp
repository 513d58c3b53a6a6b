/*
 * Resolves the grant file against the catalogue into a PermissionTable. resolve_grants first
 * rejects unknown top-level fields, requires the origin "local" and compiles the window and
 * web-view patterns into one CommandGrant, which every table entry then shares. Each permission
 * reference is expanded through expand_reference with a visitor that files allowed and denied
 * commands under "plugin:<name>|<command>" keys and appends scope values to that plugin's global
 * scope. Because the visitor cannot return an error, it records one in `failure`, which is checked
 * after each reference; the same `seen` set is handed to every expansion.
 */
#include "grant_selection.hpp"

#include <set>

#include "references.hpp"

namespace tarvo::gen_permissions {

namespace {

using framework::CommandGrant;
using framework::PermissionDef;
using framework::PermissionTable;
using framework::ShellPattern;
using nlohmann::json;

// An absent field gives an empty list; each text is compiled with ShellPattern::compile, and the
// first failure ends the list with its message.
std::expected<std::vector<ShellPattern>, std::string> patterns(const json& doc, const char* field) {
    std::vector<ShellPattern> out;
    if (!doc.contains(field)) return out;
    if (!doc[field].is_array())
        return std::unexpected(std::string("grants: `") + field + "` must be a list");
    for (const auto& item : doc[field]) {
        if (!item.is_string())
            return std::unexpected(std::string("grants: `") + field + "` must hold texts");
        auto pattern = ShellPattern::compile(item.get<std::string>());
        if (!pattern) return std::unexpected("grants: " + pattern.error());
        out.push_back(std::move(*pattern));
    }
    return out;
}

// The plugin that answers a manifest's commands: its key without "core:".
std::string plugin_name(const std::string& manifest_key) {
    constexpr std::string_view core = "core:";
    return manifest_key.starts_with(core) ? manifest_key.substr(core.size()) : manifest_key;
}

// operator[] creates the key's list on first use; an equal grant already in the list is not added
// again.
void add_grant(framework::GrantMap& map, std::string key, const CommandGrant& grant) {
    auto& grants = map[std::move(key)];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
}

}  // namespace

std::expected<PermissionTable, std::string> resolve_grants(
    const framework::PermissionCatalogue& catalogue, std::string_view text) {
    const auto doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected("grants: not a JSON object");
    for (const auto& [key, value] : doc.items()) {
        if (key != "origin" && key != "windows" && key != "webviews" && key != "permissions" &&
            key != "app_commands_gated")
            return std::unexpected("grants: unknown field `" + key + "`");
    }
    // Only pages of the app-local origin are ever granted; a remote grant
    // would need an address pattern this file has no place for.
    if (doc.value("origin", json()) != "local")
        return std::unexpected("grants: `origin` must be \"local\"");

    auto windows = patterns(doc, "windows");
    if (!windows) return std::unexpected(windows.error());
    auto webviews = patterns(doc, "webviews");
    if (!webviews) return std::unexpected(webviews.error());
    if (windows->empty() && webviews->empty())
        return std::unexpected("grants: name at least one window or web-view pattern");
    const CommandGrant grant{framework::GrantOrigin::local(), std::move(*windows),
                             std::move(*webviews), std::nullopt};

    PermissionTable table;
    // An absent flag counts as false; anything other than a boolean is refused.
    const auto gated = doc.value("app_commands_gated", json(false));
    if (!gated.is_boolean())
        return std::unexpected("grants: `app_commands_gated` must be true or false");
    table.app_commands_gated = gated.get<bool>();

    if (!doc.contains("permissions") || !doc["permissions"].is_array())
        return std::unexpected("grants: `permissions` must be a list of references");
    std::set<std::string> seen;
    std::string failure;
    const auto visit = [&](const std::string& manifest_key, const PermissionDef& permission) {
        const auto plugin = plugin_name(manifest_key);
        const bool has_commands =
            !permission.commands.allow.empty() || !permission.commands.deny.empty();
        const bool has_scope = permission.scope.allow || permission.scope.deny;
        // A command from manifest "core" would be filed under plugin "core", so it is rejected.
        if (has_commands && manifest_key == "core") {
            failure = "permission `core:" + permission.identifier + "` names commands of no plugin";
            return;
        }
        if (has_commands && has_scope) {
            // A scope tied to commands would need a command scope id; the
            // table supports it but nothing here asks for it yet.
            failure = "permission `" + manifest_key + ":" + permission.identifier +
                      "` has a command scope, which grants cannot carry yet";
            return;
        }
        // Manifest "core:window" with command "close" gives the key "plugin:window|close".
        for (const auto& command : permission.commands.allow)
            add_grant(table.allowed, "plugin:" + plugin + "|" + command, grant);
        for (const auto& command : permission.commands.deny)
            add_grant(table.denied, "plugin:" + plugin + "|" + command, grant);
        // Scope values are appended per plugin, with no check for values already present.
        if (has_scope) {
            auto& scope = table.global_scopes[plugin];
            if (permission.scope.allow)
                scope.allow.insert(scope.allow.end(), permission.scope.allow->begin(),
                                   permission.scope.allow->end());
            if (permission.scope.deny)
                scope.deny.insert(scope.deny.end(), permission.scope.deny->begin(),
                                  permission.scope.deny->end());
        }
    };
    for (const auto& reference : doc["permissions"]) {
        if (!reference.is_string()) return std::unexpected("grants: `permissions` must hold texts");
        if (auto r = expand_reference(catalogue, reference.get<std::string>(), visit, &seen); !r)
            return std::unexpected("grants: " + r.error());
        // Failures are tested only once a whole reference has been expanded; the table built so
        // far is then dropped.
        if (!failure.empty()) return std::unexpected("grants: " + failure);
    }
    return table;
}

}  // namespace tarvo::gen_permissions
