// Operations on whole folder trees that the bundle swap is made of: flushing
// to disk, exchanging two paths in one step, and removal. They depend on
// nothing but the C library, so the administrator's helper shares them.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

namespace tarvo::framework {

// Writes every file and folder below `root`, and `root`, through to disk
// (with everything else waiting on that file system).
// Returns 0 or the errno of the first failure.
int flush_tree(const std::filesystem::path& root);

// Writes a folder's entries (names, not content) through to disk.
int flush_folder(const std::filesystem::path& dir);

// Swaps what `a` and `b` name, in one step, on one file system. Returns 0 or
// an errno: EINVAL or ENOSYS when the file system cannot exchange.
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether an exchange failed only because the file system lacks it.
inline bool exchange_unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

// Why an update cannot be put in place on the file system that holds `folder`.
std::string exchange_unsupported_text(const std::filesystem::path& folder);

// The fixed name of the one folder where this process's user stages an
// update ("tarvo-update-" and the user id), so that what an interrupted
// installation left is found again, and nothing else is ever taken for it.
std::string staging_name();

// Removes `path` with its content when it is a folder (not a link) that
// belongs to this process's user. Returns 0 when nothing is left there,
// EEXIST when something that is not ours is, or the errno of a failure.
int remove_own_folder(const std::filesystem::path& path);

// Marks one point of an installation. Test builds may end the process here
// (with SIGKILL, as a power cut would) to prove that every point leaves a
// whole application at the bundle path.
void install_step_reached();

}  // namespace tarvo::framework
