// The permission authority: the catalogue and the resolved table behind one
// lock, for the life of the application.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

class PermissionAuthority {
  public:
    PermissionAuthority(PermissionCatalogue catalogue, PermissionTable table)
        : catalogue_(std::move(catalogue)), table_(std::move(table)) {}

    struct Lookup {
        std::optional<std::vector<CommandGrant>> grants;
        bool app_commands_gated = false;
    };

    // One gate decision's reads, under the lock: the grants for the command
    // and the switch for application commands.
    Lookup lookup(std::string_view command, std::string_view window_label,
                  std::string_view webview_label, const PageOrigin& origin) const {
        std::lock_guard lock(mutex_);
        return {resolve_command_access(table_, command, window_label, webview_label, origin),
                table_.app_commands_gated};
    }

    // Never changed after construction, so readable without the lock.
    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const PermissionTable& table() const { return table_; }

  private:
    mutable std::mutex mutex_;
    const PermissionCatalogue catalogue_;
    const PermissionTable table_;
};

inline std::shared_ptr<PermissionAuthority> new_permission_authority(PermissionCatalogue catalogue,
                                                                     PermissionTable table) {
    return std::make_shared<PermissionAuthority>(std::move(catalogue), std::move(table));
}

}  // namespace tarvo::framework
