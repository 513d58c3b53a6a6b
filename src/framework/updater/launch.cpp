/*
 * Captures how the process was started: the executable path from the /proc/self/exe link and the
 * arguments from /proc/self/cmdline. The first capture is kept in a process-wide optional guarded
 * by one mutex. record_launch_info fills that record once, and launch_info hands back a copy of
 * it, or a fresh read when nothing was recorded. bundle_path_for maps an executable to its folder,
 * or two folders above it when the folder's path contains Contents/MacOS.
 */
#include "framework/updater/launch.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

// Function-local statics come into being on first use, so the mutex and record are ready whatever
// order other files' statics are initialized in.
std::mutex& launch_mutex() {
    static std::mutex m;
    return m;
}
std::optional<LaunchInfo>& recorded() {
    static std::optional<LaunchInfo> info;
    return info;
}

// When the executable path can't be read, info.executable stays empty rather than failing, and the
// arguments are still read.
LaunchInfo read_launch() {
    LaunchInfo info;
    if (auto exe = current_executable()) info.executable = std::move(*exe);
    info.arguments = read_process_arguments();
    return info;
}

// Fails for a root-only path such as "/" and for a bare name such as "app" with no parent, so
// callers never receive an empty folder.
std::expected<fs::path, UpdateError> parent_of(const fs::path& p) {
    if (!p.has_relative_path() || p.parent_path().empty())
        return std::unexpected(UpdateError::failed_to_determine_extract_path());
    return p.parent_path();
}

}  // namespace

void record_launch_info() {
    std::lock_guard lock(launch_mutex());
    if (!recorded()) recorded() = read_launch();
}

// The lock covers only the check and copy; a fresh read of /proc happens after it is released.
LaunchInfo launch_info() {
    {
        std::lock_guard lock(launch_mutex());
        if (recorded()) return *recorded();
    }
    return read_launch();
}

std::expected<fs::path, IoError> current_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return path;
}

std::vector<std::string> read_process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

std::expected<fs::path, UpdateError> bundle_path_for(const fs::path& executable) {
    auto folder = parent_of(executable);
    if (!folder) return folder;
    if (folder->string().find("Contents/MacOS") == std::string::npos) return folder;
    auto contents = parent_of(*folder);
    if (!contents) return contents;
    return parent_of(*contents);
}

}  // namespace tarvo::framework
