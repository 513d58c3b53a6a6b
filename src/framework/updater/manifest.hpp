// The update manifest the server returns, how it is read, and which package
// of it this build takes.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/semver.hpp"
#include "framework/updater/rfc3339.hpp"
#include "framework/updater/update_error.hpp"
#include "framework/url.hpp"

namespace tarvo::framework {

// Where one platform's package lives and its signature text.
struct PackageRef {
    Url url;
    std::string signature;
    bool operator==(const PackageRef&) const = default;
};

struct UpdateManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date_text;
    std::optional<Rfc3339Time> pub_date;
    // Present: a per-platform manifest, and `url`/`signature` are ignored.
    std::optional<std::map<std::string, PackageRef>> platforms;
    std::optional<Url> url;
    std::optional<std::string> signature;
};

// Reads a JSON value as a manifest; the error is the reason as the plugin's
// record and the `Serialization` error show it.
std::expected<UpdateManifest, std::string> read_update_manifest(const nlohmann::json& value);

// The package for `platform_key`: the entry of exactly that key in a
// per-platform manifest (else `TargetNotFound`), or the top-level pair.
std::expected<PackageRef, UpdateError> choose_package(const UpdateManifest& manifest,
                                                      std::string_view platform_key);

}  // namespace tarvo::framework
