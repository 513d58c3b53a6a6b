// Puts a verified package in place of the installed application bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "framework/error.hpp"
#include "framework/updater/bundle_info.hpp"
#include "framework/updater/package_buffer.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

// Moves `from` to `to` (replacing it) with administrator rights; the last
// resort when the bundle's folder may not be changed by this user.
using ElevatedMove = std::function<std::expected<void, PlatformError>(const std::string& from, const std::string& to)>;

inline constexpr const char* ELEVATED_MOVE_FAILED = "Failed to move the new app into place";

// Extracts `package` into a fresh temporary folder, checks that it is the
// bundle `expected` describes, moves the old bundle into a second one as
// "current_app", moves the new bundle to `bundle`, and removes both folders.
// A failure leaves an application at `bundle`: the old one is moved back
// when the new one cannot be put in place.
std::expected<void, UpdateError> install_update(const PackageBuffer& package,
                                                const std::filesystem::path& bundle,
                                                const BundleExpectation& expected,
                                                const ElevatedMove& elevated_move);

// The swap alone: moves the bundle to `backup_dir`/current_app, then
// `extracted` to `bundle`; when that fails, the old bundle goes back. With
// permission denied on the first move, `elevated_move` puts `extracted` in
// place instead.
std::expected<void, UpdateError> swap_bundle(const std::filesystem::path& extracted,
                                             const std::filesystem::path& backup_dir,
                                             const std::filesystem::path& bundle, const ElevatedMove& elevated_move);

}  // namespace tarvo::framework
