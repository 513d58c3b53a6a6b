// Writes the catalogue and the resolved table as C++ constants in the shape
// of framework/ipc/permission_data.hpp.
#pragma once

#include <expected>
#include <string>

#include "framework/ipc/permissions.hpp"

namespace tarvo::gen_permissions {

// Fails for what the constants cannot carry: versions, platforms, attached
// JSON, named sets, remote grants and command scopes.
std::expected<std::string, std::string> emit_permission_data(
    const framework::PermissionCatalogue& catalogue, const framework::PermissionTable& table);

}  // namespace tarvo::gen_permissions
