/*
 * Turns the server's JSON update answer into an UpdateManifest and picks one package from it.
 * collect_fields first maps either form to pointers into the JSON, so every later check reads both
 * forms alike: an object keyed by name, or an array whose positions follow ARRAY_ORDER.
 * read_update_manifest checks every field's type, then parses the version and publication date.
 * When no platform map exists, it requires a top-level url and signature. The first failure ends
 * the read with a text reason. choose_package relies on that last rule when it takes the top-level
 * pair.
 */
#include "framework/updater/manifest.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace tarvo::framework {

namespace {

using json = nlohmann::json;
using Reason = std::unexpected<std::string>;

// The manifest's keys in the order an array-form manifest lists them.
constexpr std::array<const char*, 6> ARRAY_ORDER = {"version",   "notes", "pub_date",
                                                    "platforms", "url",   "signature"};

// For the number 5 given as `notes`, this yields "invalid type: number, expected a string for
// `notes`".
std::string type_error(const json& value, const std::string& expected, const std::string& field) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " + expected + " for `" +
           field + "`";
}

// A field as the object or array form gives it; null counts as absent.
struct Fields {
    // Pointers into the JSON value given to collect_fields, so a Fields must not outlive that
    // value.
    std::map<std::string, const json*> present;
    const json* get(const char* key) const {
        auto it = present.find(key);
        // A key given as null reads as absent here while present still holds it;
        // read_update_manifest uses that difference to tell a null version from a missing one.
        return it == present.end() || it->second->is_null() ? nullptr : it->second;
    }
};

std::expected<Fields, std::string> collect_fields(const json& value) {
    Fields fields;
    if (value.is_object()) {
        // The reader sees only the last of repeated keys; "name" stands in
        // for "version", and both at once is the same field given twice.
        if (value.contains("version") && value.contains("name"))
            return Reason("duplicate field `version`");
        // Keys outside the six listed and "name" are ignored.
        for (const auto* key : ARRAY_ORDER)
            if (auto it = value.find(key); it != value.end()) fields.present[key] = &*it;
        if (auto it = value.find("name"); it != value.end()) fields.present["version"] = &*it;
        return fields;
    }
    if (value.is_array()) {
        // An array of up to six elements fills the keys in order and leaves the rest absent, e.g.
        // ["1.0.0", null] sets version and a null notes. Seven elements fail.
        if (value.size() > ARRAY_ORDER.size())
            return Reason("invalid length " + std::to_string(value.size()) + ", expected at most " +
                          std::to_string(ARRAY_ORDER.size()) + " elements");
        for (std::size_t i = 0; i < value.size(); ++i) fields.present[ARRAY_ORDER[i]] = &value[i];
        return fields;
    }
    return Reason("invalid type: " + std::string(value.type_name()) +
                  ", expected an update manifest object");
}

std::expected<std::optional<std::string>, std::string> optional_string(const Fields& f,
                                                                       const char* key) {
    const json* v = f.get(key);
    // Absent or null yields an empty optional, not an error.
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return Reason(type_error(*v, "a string", key));
    return v->get<std::string>();
}

std::expected<Url, std::string> absolute_url(const json& v, const std::string& field) {
    if (!v.is_string()) return Reason(type_error(v, "a URL string", field));
    auto url = parse_absolute_url(v.get_ref<const std::string&>());
    if (!url)
        return Reason("invalid value for `" + field +
                      "`: " + std::string(url_parse_error_name(url.error())));
    return *url;
}

std::expected<PackageRef, std::string> read_platform_entry(const json& v, const std::string& key) {
    // The path used in messages, e.g. key "linux-x86_64" gives "platforms.linux-x86_64.url".
    const std::string at = "platforms." + key;
    if (!v.is_object()) return Reason(type_error(v, "a platform entry object", at));
    auto url_it = v.find("url");
    if (url_it == v.end()) return Reason("missing field `url` in `" + at + "`");
    auto url = absolute_url(*url_it, at + ".url");
    if (!url) return Reason(url.error());
    auto sig_it = v.find("signature");
    if (sig_it == v.end()) return Reason("missing field `signature` in `" + at + "`");
    if (!sig_it->is_string()) return Reason(type_error(*sig_it, "a string", at + ".signature"));
    return PackageRef{std::move(*url), sig_it->get<std::string>()};
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(const json& value) {
    // 1. Shape and types of every field.
    auto fields = collect_fields(value);
    if (!fields) return Reason(fields.error());
    const json* version = fields->get("version");
    // A version that is present but null reports a type error naming null rather than a missing
    // field; json() is that null value.
    if (!version) {
        if (fields->present.contains("version"))
            return Reason(type_error(json(), "a version string", "version"));
        return Reason("missing field `version`");
    }
    if (!version->is_string()) return Reason(type_error(*version, "a version string", "version"));

    UpdateManifest manifest;
    auto notes = optional_string(*fields, "notes");
    if (!notes) return Reason(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = optional_string(*fields, "pub_date");
    if (!pub_date) return Reason(pub_date.error());
    manifest.pub_date_text = std::move(*pub_date);

    // Every entry must read cleanly; the first bad entry fails the whole manifest. Keys are stored
    // exactly as the server gave them.
    if (const json* platforms = fields->get("platforms")) {
        if (!platforms->is_object())
            return Reason(type_error(*platforms, "a map of platforms", "platforms"));
        std::map<std::string, PackageRef> entries;
        for (const auto& [key, entry] : platforms->items()) {
            auto ref = read_platform_entry(entry, key);
            if (!ref) return Reason(ref.error());
            entries.emplace(key, std::move(*ref));
        }
        manifest.platforms = std::move(entries);
    }
    if (const json* url = fields->get("url")) {
        auto parsed = absolute_url(*url, "url");
        if (!parsed) return Reason(parsed.error());
        manifest.url = std::move(*parsed);
    }
    auto signature = optional_string(*fields, "signature");
    if (!signature) return Reason(signature.error());
    manifest.signature = std::move(*signature);

    // 2. The version, after any number of leading "v"s.
    std::string_view text = version->get_ref<const std::string&>();
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // Parsing happens only after every field's type has passed, so a type error is reported before
    // a bad version. Leading v's are stripped first, so "vv1.2.3" parses as 1.2.3.
    auto semver = SemVer::parse(text);
    if (!semver) return Reason(semver.error());
    manifest.version = std::move(*semver);

    // 3. The publication time.
    if (manifest.pub_date_text) {
        // The original text stays in pub_date_text and the parsed time goes beside it.
        auto when = parse_rfc3339(*manifest.pub_date_text);
        if (!when) return Reason("invalid value for `pub_date`: " + when.error());
        manifest.pub_date = *when;
    }

    // 4. A manifest for every platform names its package at the top level.
    if (!manifest.platforms) {
        // Without a platform map, the top-level pair is the only package, so both halves must be
        // present.
        if (!manifest.url) return Reason("the `url` field was not set on the updater response");
        if (!manifest.signature)
            return Reason("the `signature` field was not set on the updater response");
    }
    return manifest;
}

std::expected<PackageRef, UpdateError> choose_package(const UpdateManifest& manifest,
                                                      std::string_view platform_key) {
    if (manifest.platforms) {
        // The key must match exactly; there is no fallback to any other platform entry.
        auto it = manifest.platforms->find(std::string(platform_key));
        if (it == manifest.platforms->end())
            return std::unexpected(UpdateError::target_not_found(std::string(platform_key)));
        return it->second;
    }
    // Reading guarantees both are set when there is no platform map.
    return PackageRef{*manifest.url, *manifest.signature};
}

}  // namespace tarvo::framework
