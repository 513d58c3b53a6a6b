#include "framework/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "framework/log/log.hpp"
#include "framework/updater/extract.hpp"
#include "framework/updater/tree_ops.hpp"

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_TARGET = "tarvo_framework::updater";
constexpr const char* LOG_FILE = "src/framework/updater/install.cpp";

// The staging folder of one installation, at its fixed name: made fresh,
// and removed with its content when the installation is done with it.
class StagingFolder {
  public:
    static std::expected<StagingFolder, IoError> make(const fs::path& path) {
        if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
        return StagingFolder(path);
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() { remove(); }

    const fs::path& path() const { return path_; }
    void remove() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        path_.clear();
    }

  private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

std::optional<dev_t> device_of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

fs::path temp_folder() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

// Where the update is staged: in the system's temporary folder, unless that
// lies on another file system than the bundle (an exchange cannot cross
// file systems); then beside the bundle, hidden, when its folder may be
// written.
fs::path in_temp() { return temp_folder() / staging_name(); }
fs::path beside(const fs::path& bundle) { return bundle.parent_path() / ("." + staging_name()); }

fs::path staging_path(const fs::path& bundle) {
    const fs::path folder = bundle.parent_path();
    const auto temp_dev = device_of(temp_folder());
    const auto bundle_dev = device_of(folder);
    if (temp_dev && bundle_dev && *temp_dev != *bundle_dev && ::access(folder.c_str(), W_OK) == 0)
        return beside(bundle);
    return in_temp();
}

}  // namespace

void remove_update_leftovers(const fs::path& bundle) {
    for (const auto& place : {in_temp(), beside(bundle)}) (void)remove_own_folder(place);
}

bool folder_needs_administrator(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

std::expected<void, UpdateError> swap_bundle(const fs::path& extracted, const fs::path& bundle,
                                             const ElevatedMove& elevated_move) {
    auto io = [](IoError e) { return std::unexpected(UpdateError::io(std::move(e))); };
    auto elevated = [&]() -> std::expected<void, UpdateError> {
        log_lazy(LogSeverity::Debug, LOG_TARGET, LOG_FILE, __LINE__, [] {
            return std::string(
                "the bundle's folder may not be changed; moving the new app into place with "
                "administrator rights");
        });
        const auto moved = elevated_move ? elevated_move(extracted.string(), bundle.string())
                                         : std::expected<void, PlatformError>(std::unexpected(
                                               PlatformError::setup("no elevated move")));
        if (!moved) {
            // A user who declines gets the text alone; a failure says why.
            if (moved.error().kind == PlatformError::Kind::Runtime || moved.error().detail.empty())
                return io(IoError::permission_denied(ELEVATED_MOVE_FAILED));
            return io(IoError::permission_denied(std::string(ELEVATED_MOVE_FAILED) + ": " +
                                                 moved.error().detail));
        }
        return {};
    };
    const fs::path folder = bundle.parent_path();
    // A folder this user may not change goes to the administrator at once,
    // whatever file system the new bundle was unpacked on.
    if (folder_needs_administrator(folder)) return elevated();

    // One step: at every instant the bundle path holds the whole old or the
    // whole new application. The old one is left at `extracted`. Where the
    // file system cannot do that, the installed application stays: two
    // renames would leave the bundle path empty between them.
    const int err = exchange_paths(extracted, bundle);
    if (err == EACCES || err == EPERM) return elevated();
    if (exchange_unsupported(err))
        return io(IoError::custom("Unsupported", exchange_unsupported_text(folder)));
    if (err != 0) return io(IoError::from_errno(err));
    install_step_reached();
    (void)flush_folder(folder);
    return {};
}

std::expected<void, UpdateError> install_update(const PackageBuffer& package,
                                                const fs::path& bundle,
                                                const BundleExpectation& expected,
                                                const ElevatedMove& elevated_move) {
    auto io = [](IoError e) { return std::unexpected(UpdateError::io(std::move(e))); };
    // What an interrupted installation left goes first.
    remove_update_leftovers(bundle);
    auto extract_dir = StagingFolder::make(staging_path(bundle));
    if (!extract_dir) return io(extract_dir.error());
    install_step_reached();

    if (auto extracted = extract_package(package, extract_dir->path()); !extracted)
        return io(extracted.error());
    install_step_reached();
    // Nothing at the bundle path changes for a bundle of another program or
    // another version than the one offered.
    if (auto checked = check_new_bundle(extract_dir->path(), expected); !checked)
        return io(checked.error());
    install_step_reached();
    // On disk before it takes the old one's place: a power cut after the
    // swap must not leave a bundle of empty files.
    if (const int err = flush_tree(extract_dir->path())) return io(IoError::from_errno(err));
    install_step_reached();

    if (auto swapped = swap_bundle(extract_dir->path(), bundle, elevated_move); !swapped)
        return swapped;

    // The old bundle, now in the temporary folder, goes.
    extract_dir->remove();
    // Tell whoever watches the bundle's folder that it changed.
    ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
    install_step_reached();
    return {};
}

}  // namespace tarvo::framework
