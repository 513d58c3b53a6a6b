// The part of an installation that runs as root, in a helper program of its
// own that the administrator's prompt starts: the bundle's folder may not be
// changed by the user, so root copies the user's staged bundle into a folder
// of its own beside the installed one and exchanges the two.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarvo::framework {

// The helper's place inside a bundle.
std::filesystem::path admin_install_helper(const std::filesystem::path& bundle);

// Copies `staged` into a new folder beside `bundle`, at root's fixed staging
// name (owned by root, no group or other write bits, no set-id bits,
// nothing followed through links), flushes it to disk, exchanges it with
// `bundle` in one step and removes the old tree. A copy that an interrupted
// run left there is removed first. The error is a text for the user's error record.
std::expected<void, std::string> admin_install(const std::filesystem::path& staged,
                                               const std::filesystem::path& bundle);

}  // namespace tarvo::framework
