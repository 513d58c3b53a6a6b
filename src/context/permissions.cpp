#include "context/permissions.hpp"

#include <stdexcept>

namespace tarvo::context {

std::expected<framework::PermissionTable, std::string> build_permissions(
    framework::PermissionCatalogue& catalogue) {
    catalogue = framework::build_permission_catalogue();
    try {
        // The table was resolved when the program was built; only the
        // window patterns are compiled here.
        return framework::build_permission_table();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tarvo::context
