/*
 * Builds the permission catalogue from a directory of JSON manifests. load_catalogue lists the
 * directory's .json files, sorts them by path and hands each file's text to add_manifest, then
 * runs check_catalogue over the result. add_manifest checks every field strictly, turns each
 * listed command into an allow/deny permission pair, adds explicitly written permissions and an
 * optional default set, and stores the manifest under its key. Every error is returned as text
 * naming the file and, once known, the manifest key. check_catalogue expands each manifest's
 * "key:default" reference with a visitor that does nothing, so only failures to resolve come back.
 */
#include "catalogue_files.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "framework/ipc/scope_json.hpp"
#include "references.hpp"

namespace tarvo::gen_permissions {

namespace {

using framework::PermissionDef;
using framework::PermissionManifest;
using framework::PermissionSetDef;
using nlohmann::json;

using Result = std::expected<void, std::string>;

// Non-empty, and only lowercase ASCII letters, digits and the characters in `extra`: "allow-read"
// passes with "-_", while "Read" or an empty text fails.
bool is_name(std::string_view s, std::string_view extra) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Rejects a non-object and the first field, in iteration order, outside `allowed`; a missing
// allowed field is not an error.
Result only_keys(const json& object, std::initializer_list<std::string_view> allowed,
                 const std::string& where) {
    if (!object.is_object()) return std::unexpected(where + ": expected an object");
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return std::unexpected(where + ": unknown field `" + key + "`");
    }
    return {};
}

// An absent field gives an empty list rather than an error, so a manifest without `commands`
// simply gets no generated permissions.
std::expected<std::vector<std::string>, std::string> text_list(const json& object,
                                                               const char* field,
                                                               const std::string& where) {
    std::vector<std::string> out;
    if (!object.contains(field)) return out;
    const auto& list = object.at(field);
    if (!list.is_array())
        return std::unexpected(where + ": `" + field + "` must be a list of texts");
    for (const auto& item : list) {
        if (!item.is_string())
            return std::unexpected(where + ": `" + field + "` must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Unlike text_list, keeps an absent field (nullopt) apart from an empty list; each element goes
// through scope_value_from_json, and its error text is prefixed with `where`.
std::expected<std::optional<std::vector<framework::ScopeValue>>, std::string> scope_list(
    const json& scope, const char* field, const std::string& where) {
    if (!scope.contains(field)) return std::nullopt;
    const auto& list = scope.at(field);
    if (!list.is_array()) return std::unexpected(where + ": scope `" + field + "` must be a list");
    std::vector<framework::ScopeValue> out;
    for (const auto& item : list) {
        auto value = framework::scope_value_from_json(item);
        if (!value) return std::unexpected(where + ": " + value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

Result insert_permission(PermissionManifest& manifest, PermissionDef def,
                         const std::string& where) {
    if (!is_name(def.identifier, "-_"))
        return std::unexpected(where + ": bad permission identifier `" + def.identifier + "`");
    // The identifier is copied first because `def` is moved into the map on the next line and the
    // error message still needs it.
    const auto id = def.identifier;
    // emplace refuses an existing identifier, so an explicit permission named like a generated
    // one, e.g. "allow-read-file", is reported as defined twice.
    if (!manifest.permission_defs.emplace(id, std::move(def)).second)
        return std::unexpected(where + ": permission `" + id + "` defined twice");
    return {};
}

// Each command gives "allow-" and "deny-" + its name with "-" for "_".
Result add_command_pair(PermissionManifest& manifest, const std::string& command,
                        const std::string& where) {
    // Command names may hold "_" but not "-", so turning "_" into "-" below cannot make two
    // different commands collide.
    if (!is_name(command, "_"))
        return std::unexpected(where + ": bad command name `" + command + "`");
    // For "read_file" this gives "allow-read-file", allowing only that command, and
    // "deny-read-file", denying it.
    std::string dashed = command;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    PermissionDef allow{.identifier = "allow-" + dashed};
    allow.commands.allow = {command};
    PermissionDef deny{.identifier = "deny-" + dashed};
    deny.commands.deny = {command};
    // The allow entry goes in first; if it fails the deny entry is never tried.
    if (auto r = insert_permission(manifest, std::move(allow), where); !r) return r;
    return insert_permission(manifest, std::move(deny), where);
}

// `where` names the manifest; `here` also names the permission and is used for the errors about
// its fields. The identifier's form is only checked at the final insert, so field errors are
// reported first.
Result add_explicit_permission(PermissionManifest& manifest, const json& entry,
                               const std::string& where) {
    if (auto r = only_keys(entry, {"identifier", "description", "commands", "scope"}, where); !r)
        return r;
    if (!entry.contains("identifier") || !entry["identifier"].is_string())
        return std::unexpected(where + ": a permission needs an `identifier` text");
    PermissionDef def{.identifier = entry["identifier"].get<std::string>()};
    const auto here = where + " permission `" + def.identifier + "`";
    if (entry.contains("description")) {
        if (!entry["description"].is_string())
            return std::unexpected(here + ": `description` must be a text");
        def.description = entry["description"].get<std::string>();
    }
    if (entry.contains("commands")) {
        const auto& commands = entry["commands"];
        if (auto r = only_keys(commands, {"allow", "deny"}, here + " commands"); !r) return r;
        auto allow = text_list(commands, "allow", here);
        if (!allow) return std::unexpected(allow.error());
        auto deny = text_list(commands, "deny", here);
        if (!deny) return std::unexpected(deny.error());
        // A missing `allow` or `deny` inside `commands` becomes an empty list.
        def.commands = {std::move(*allow), std::move(*deny)};
    }
    if (entry.contains("scope")) {
        const auto& scope = entry["scope"];
        if (auto r = only_keys(scope, {"allow", "deny"}, here + " scope"); !r) return r;
        auto allow = scope_list(scope, "allow", here);
        if (!allow) return std::unexpected(allow.error());
        auto deny = scope_list(scope, "deny", here);
        if (!deny) return std::unexpected(deny.error());
        // A missing side of the scope stays nullopt, which the grant resolution reads as "no scope
        // on that side".
        def.scope = {std::move(*allow), std::move(*deny)};
    }
    return insert_permission(manifest, std::move(def), where);
}

}  // namespace

// Generated command pairs are added before the explicit permissions, so duplicates between the two
// are caught by insert_permission in that order.
Result add_manifest(PermissionCatalogue& catalogue, std::string_view text,
                    const std::string& origin) {
    const auto doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(origin + ": not valid JSON");
    if (auto r = only_keys(doc, {"key", "commands", "permissions", "default_set"}, origin); !r)
        return r;
    if (!doc.contains("key") || !doc["key"].is_string())
        return std::unexpected(origin + ": needs a `key` text");
    const auto key = doc["key"].get<std::string>();
    // The key may also hold ":", as in "core:window", which references later split on.
    if (!is_name(key, "-_:")) return std::unexpected(origin + ": bad manifest key `" + key + "`");
    const auto where = origin + " (" + key + ")";

    PermissionManifest manifest;
    auto commands = text_list(doc, "commands", where);
    if (!commands) return std::unexpected(commands.error());
    for (const auto& command : *commands) {
        if (auto r = add_command_pair(manifest, command, where); !r) return r;
    }
    if (doc.contains("permissions")) {
        if (!doc["permissions"].is_array())
            return std::unexpected(where + ": `permissions` must be a list");
        for (const auto& entry : doc["permissions"]) {
            if (auto r = add_explicit_permission(manifest, entry, where); !r) return r;
        }
    }
    if (doc.contains("default_set")) {
        const auto& set = doc["default_set"];
        if (auto r = only_keys(set, {"description", "members"}, where + " default_set"); !r)
            return r;
        auto members = text_list(set, "members", where + " default_set");
        if (!members) return std::unexpected(members.error());
        std::string description;
        if (set.contains("description")) {
            if (!set["description"].is_string())
                return std::unexpected(where + ": default_set `description` must be a text");
            description = set["description"].get<std::string>();
        }
        // The set is always named "default"; check_catalogue reaches it as "<key>:default".
        manifest.default_set =
            PermissionSetDef{"default", std::move(description), std::move(*members)};
    }
    // The manifest enters the catalogue only after all its parts parsed, so a failing file adds
    // nothing; the same key in a second file fails at whichever comes later in path order.
    if (!catalogue.manifests.emplace(key, std::move(manifest)).second)
        return std::unexpected(origin + ": manifest `" + key + "` defined twice");
    return {};
}

std::expected<PermissionCatalogue, std::string> load_catalogue(const std::filesystem::path& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error_code overload a directory that cannot be opened yields no entries and sets
    // `ec`, which is tested after the loop.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    if (files.empty()) return std::unexpected(dir.string() + ": no manifest files");
    // Sorting makes the load order, and so which file a duplicate key is blamed on, independent of
    // directory order.
    std::sort(files.begin(), files.end());

    PermissionCatalogue catalogue;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The stream's state still carries a failed open, so this also catches a file that could
        // not be opened.
        if (!in) return std::unexpected(file.string() + ": cannot be read");
        if (auto r = add_manifest(catalogue, text.str(), file.string()); !r)
            return std::unexpected(r.error());
    }
    if (auto r = check_catalogue(catalogue); !r) return std::unexpected(r.error());
    return catalogue;
}

// Manifests without a default set are skipped; for the rest the visitor ignores every permission,
// and the first expansion error is returned as it stands.
Result check_catalogue(const PermissionCatalogue& catalogue) {
    for (const auto& [key, manifest] : catalogue.manifests) {
        if (!manifest.default_set) continue;
        if (auto r = expand_reference(catalogue, key + ":default", [](auto&&...) {}); !r) return r;
    }
    return {};
}

}  // namespace tarvo::gen_permissions
