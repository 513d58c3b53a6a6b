#include "context/permissions.hpp"

namespace tarvo::context {

std::expected<framework::PermissionTable, std::string> build_permissions(framework::PermissionCatalogue& catalogue) {
    catalogue = {};
    return framework::PermissionTable{};
}

}  // namespace tarvo::context
