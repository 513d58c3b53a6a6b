// Resolves the application's grant selection against the catalogue into the
// permission table the program carries. Runs at build time only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/ipc/permissions.hpp"

namespace tarvo::gen_permissions {

// `text` is the grant file: the windows and web views the grant covers, the
// page origin ("local"), the permission references and whether the
// application's own commands are tested.
std::expected<framework::PermissionTable, std::string> resolve_grants(
    const framework::PermissionCatalogue& catalogue, std::string_view text);

}  // namespace tarvo::gen_permissions
