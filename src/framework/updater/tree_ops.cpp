#include "framework/updater/tree_ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

int flush_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their entries are still there.
    return err == EINVAL ? 0 : err;
}

}  // namespace

int flush_folder(const fs::path& dir) { return flush_path(dir, O_DIRECTORY); }

int flush_tree(const fs::path& root) {
    // One call for the whole file system: a flush per file costs about a
    // millisecond each, minutes for a package of many small files.
    const int fd = ::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    if (fd < 0) return errno;
    const int err = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

int exchange_paths(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::string staging_name() { return "tarvo-update-" + std::to_string(::geteuid()); }

int remove_own_folder(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return EEXIST;
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec.value();
}

std::string exchange_unsupported_text(const fs::path& folder) {
    return "the file system of " + folder.string() +
           " cannot exchange two folders in one step; the installed app is kept as it is";
}

void install_step_reached() {
#ifdef TARVO_UPDATER_TEST_HOOKS
    static std::atomic<long> steps{0};
    const char* at = std::getenv("TARVO_TEST_KILL_AT_STEP");
    if (at && ++steps == std::atol(at)) ::raise(SIGKILL);
#endif
}

}  // namespace tarvo::framework
