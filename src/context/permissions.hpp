// The permission catalogue and the resolved table, as the context carries them.
#pragma once

#include <expected>
#include <string>

#include "framework/ipc/permissions.hpp"

namespace tarvo::context {

// Fills `catalogue` and returns the table resolved from it.
std::expected<framework::PermissionTable, std::string> build_permissions(
    framework::PermissionCatalogue& catalogue);

}  // namespace tarvo::context
