// Permission references: "manifest:identifier", where the identifier names a
// permission or a set ("default" is the manifest's default set). A set's
// members are identifiers of its own manifest or full references.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "framework/ipc/permissions.hpp"

namespace tarvo::gen_permissions {

using PermissionVisitor = std::function<void(const std::string& manifest_key,
                                             const framework::PermissionDef& permission)>;

// Calls `visit` once for every permission the reference reaches, in the order
// sets list them; a permission already in `seen` ("manifest:identifier") is
// skipped. Fails on anything that does not resolve and on a set that
// contains itself.
std::expected<void, std::string> expand_reference(const framework::PermissionCatalogue& catalogue,
                                                  std::string_view reference,
                                                  const PermissionVisitor& visit,
                                                  std::set<std::string>* seen = nullptr);

}  // namespace tarvo::gen_permissions
