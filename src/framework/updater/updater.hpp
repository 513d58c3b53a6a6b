// The update road as the shell drives it: load the updater, check the
// manifest, download, verify and install the package.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/semver.hpp"
#include "framework/updater/http_client.hpp"
#include "framework/updater/install.hpp"
#include "framework/updater/manifest.hpp"
#include "framework/updater/package_buffer.hpp"
#include "framework/updater/privileged_runner.hpp"
#include "framework/updater/update_error.hpp"
#include "framework/updater/updater_settings.hpp"
#include "framework/url.hpp"

namespace tarvo::framework {

class ApplicationHandle;

// This build's operating-system and processor words.
std::string_view update_target();
std::string_view update_arch();

struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;
    HttpSettings http;  // extra headers, timeout, proxy: none configured
    SemVer current_version;
    std::string identifier;  // the program's, which an update must carry
    std::string target;
    std::string arch;
    std::string platform_key;  // target + "-" + arch
    std::filesystem::path bundle_path;
    // Asks for administrator rights when the bundle's folder is not this
    // user's to change; none: they are never asked for.
    std::shared_ptr<const PrivilegedRunner> privileged;
};

struct AvailableUpdate {
    SemVer version;
    SemVer current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    Url download_url;
    std::string signature;
    HttpSettings http;
    std::string pubkey;
    std::string identifier;
    std::filesystem::path bundle_path;
    std::shared_ptr<const PrivilegedRunner> privileged;
};

// Per received piece of the package: its length and the announced total, if
// any. Pieces are at least 64 KiB, the last one aside.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinished = std::function<void()>;

// The updater from the application's settings and version, with the bundle
// path from the running executable and the `updater` plugin's way to ask for
// administrator rights.
std::expected<Updater, UpdateError> load_updater(const ApplicationHandle& app);

// The same from explicit parts (the application's pieces, or a test's).
std::expected<Updater, UpdateError> make_updater(const UpdaterSettings& settings,
                                                 const SemVer& current_version,
                                                 const std::filesystem::path& executable,
                                                 std::shared_ptr<const PrivilegedRunner> privileged,
                                                 std::string identifier = {});

// An endpoint with its placeholders filled in.
std::string endpoint_address(std::string_view endpoint, const Updater& updater);

// A newer version with its package, nothing, or the failure; the request
// runs on a thread of its own while the task waits.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_for_update(
    const Updater& updater);
std::expected<std::optional<AvailableUpdate>, UpdateError> check_for_update_now(
    const Updater& updater);

// Downloads the whole package into memory, at most this build's package
// limit: one progress call per piece, then the finish call.
std::expected<PackageBuffer, UpdateError> download_update(const AvailableUpdate& update,
                                                          const DownloadProgress& on_chunk,
                                                          const DownloadFinished& on_finish);

// Whether the new bundle could be put in place, asked before anything is
// downloaded: the bundle's folder is this user's to change, or administrator
// rights can be asked for and the installed bundle has the helper that uses
// them. The failure is the one the installation would end with.
std::expected<void, UpdateError> check_bundle_replaceable(const AvailableUpdate& update);

// Installs a verified package of `update` over the bundle it names, if it
// holds the program's identifier and the offered version.
std::expected<void, UpdateError> install_available_update(const PackageBuffer& package,
                                                          const AvailableUpdate& update);

// The replaceability check, download, signature check, installation, in
// that order.
asio::awaitable<std::expected<void, UpdateError>> download_and_install_update(
    const AvailableUpdate& update, DownloadProgress on_chunk, DownloadFinished on_finish);
std::expected<void, UpdateError> download_and_install_update_now(const AvailableUpdate& update,
                                                                 const DownloadProgress& on_chunk,
                                                                 const DownloadFinished& on_finish);

}  // namespace tarvo::framework
