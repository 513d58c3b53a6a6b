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

// Puts `from` in place of `to` with administrator rights; the way when the
// bundle's folder may not be changed by this user. It waits on the calling
// thread. A Runtime error means the user declined; another error's text says
// why it failed.
using ElevatedMove = std::function<std::expected<void, PlatformError>(const std::string& from,
                                                                      const std::string& to)>;

inline constexpr const char* ELEVATED_MOVE_FAILED = "Failed to move the new app into place";

// Whether this user may not put or remove names in `folder`, so that only
// the administrator can put a bundle there.
bool folder_needs_administrator(const std::filesystem::path& folder);

// Extracts `package` into a fresh staging folder, checks that it is the
// bundle `expected` describes, flushes it to disk, exchanges it with the
// installed bundle in one step and removes the old one. At every instant,
// a kill included, `bundle` holds the whole old or the whole new
// application.
std::expected<void, UpdateError> install_update(const PackageBuffer& package,
                                                const std::filesystem::path& bundle,
                                                const BundleExpectation& expected,
                                                const ElevatedMove& elevated_move);

// Removes what an interrupted installation of this user left: the staging
// folder, at its fixed name in the temporary folder and beside the bundle;
// nothing else.
void remove_update_leftovers(const std::filesystem::path& bundle);

// The swap alone: exchanges `extracted` and `bundle` in one step, leaving
// the old bundle at `extracted`. A file system that cannot exchange is
// refused (Unsupported) and nothing moves. When the bundle's folder may not
// be changed, `elevated_move` puts `extracted` in place instead.
std::expected<void, UpdateError> swap_bundle(const std::filesystem::path& extracted,
                                             const std::filesystem::path& bundle,
                                             const ElevatedMove& elevated_move);

}  // namespace tarvo::framework
