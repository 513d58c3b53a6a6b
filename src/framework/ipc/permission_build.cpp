// Turns the generated permission constants into the catalogue and the table.
// The build tool has already resolved every reference and compiled every
// pattern with the same code, so a failure here means a damaged build.
#include <stdexcept>

#include "framework/ipc/permission_data.hpp"
#include "framework/ipc/permissions.hpp"
#include "framework/ipc/scope_json.hpp"

namespace tarvo::framework {

namespace {

namespace data = permission_data;

// Copies each view into an owned string in order; an empty span gives an empty vector.
std::vector<std::string> texts(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

// The `present` flag keeps absent text apart from empty text: a present but empty description
// becomes an empty string, not nullopt.
std::optional<std::string> optional_text(const data::OptionalText& text) {
    if (!text.present) return std::nullopt;
    return std::string(text.text);
}

// Throws instead of returning an error, because the build tool already parsed this text; only a
// damaged build reaches the throw.
std::vector<ScopeValue> scope_list(std::string_view json_text) {
    auto list = scope_list_from_json_text(json_text);
    if (!list) throw std::runtime_error("compiled-in scope: " + list.error());
    return std::move(*list);
}

std::optional<std::vector<ScopeValue>> optional_scope_list(const data::OptionalText& json_text) {
    if (!json_text.present) return std::nullopt;
    return scope_list(json_text.text);
}

// An empty, dangling-backslash or unclosed-class pattern fails ShellPattern::compile and ends
// startup with this message.
ShellPattern pattern(std::string_view text) {
    auto compiled = ShellPattern::compile(std::string(text));
    if (!compiled) throw std::runtime_error("compiled-in grant: " + compiled.error());
    return std::move(*compiled);
}

std::vector<ShellPattern> patterns(std::span<const std::string_view> texts) {
    std::vector<ShellPattern> out;
    out.reserve(texts.size());
    for (auto text : texts) out.push_back(pattern(text));
    return out;
}

// Grants sharing a key are appended to one list in generated order, never replaced. Every grant
// gets the local origin and no scope key, so `command_scopes` stays empty in the built table.
GrantMap grant_map(std::span<const data::Grant> grants) {
    GrantMap map;
    for (const auto& g : grants) {
        map[std::string(g.key)].push_back(CommandGrant{GrantOrigin::local(), patterns(g.windows),
                                                       patterns(g.webviews), std::nullopt});
    }
    return map;
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const auto& m : data::MANIFESTS) {
        PermissionManifest manifest;
        // Without `has_default_set`, `default_set` stays nullopt. `set_defs`, `version`,
        // `platforms` and `attached_json` are never filled from the generated data.
        if (m.has_default_set) {
            manifest.default_set = PermissionSetDef{std::string(m.default_set.identifier),
                                                    std::string(m.default_set.description),
                                                    texts(m.default_set.members)};
        }
        for (const auto& p : m.permissions) {
            PermissionDef def{
                .identifier = std::string(p.identifier),
                .description = optional_text(p.description),
                .commands = {texts(p.allow_commands), texts(p.deny_commands)},
                .scope = {optional_scope_list(p.allow_scope_json),
                          optional_scope_list(p.deny_scope_json)},
            };
            // emplace keeps the first definition when an identifier repeats within a manifest;
            // manifests with a repeated key at the outer emplace behave the same way.
            manifest.permission_defs.emplace(def.identifier, std::move(def));
        }
        catalogue.manifests.emplace(std::string(m.key), std::move(manifest));
    }
    return catalogue;
}

PermissionTable build_permission_table() {
    PermissionTable table;
    table.allowed = grant_map(data::ALLOWED);
    table.denied = grant_map(data::DENIED);
    for (const auto& s : data::GLOBAL_SCOPES) {
        // Both global scope lists must be JSON arrays, since a missing one throws here. A second
        // entry for the same plugin is ignored.
        table.global_scopes.emplace(std::string(s.plugin),
                                    UrlScope{scope_list(s.allow_json), scope_list(s.deny_json)});
    }
    table.app_commands_gated = data::APP_COMMANDS_GATED;
    return table;
}

}  // namespace tarvo::framework
