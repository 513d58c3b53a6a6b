// Reads the permission catalogue from its data files, one JSON file per
// manifest, and checks that every set member names something that exists.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/ipc/permissions.hpp"

namespace tarvo::gen_permissions {

using framework::PermissionCatalogue;

// Every `*.json` file of `dir`, each holding one manifest.
std::expected<PermissionCatalogue, std::string> load_catalogue(const std::filesystem::path& dir);

// One manifest file's text; `origin` names it in error texts.
std::expected<void, std::string> add_manifest(PermissionCatalogue& catalogue, std::string_view text,
                                              const std::string& origin);

// Every set member of every manifest resolves, with no cycle.
std::expected<void, std::string> check_catalogue(const PermissionCatalogue& catalogue);

}  // namespace tarvo::gen_permissions
