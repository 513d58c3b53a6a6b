/*
 * Finds, downloads and installs application updates. make_updater (or load_updater from the app's
 * settings) fixes endpoints, key, platform key and bundle path into an Updater.
 * check_for_update_now asks the endpoints in order and turns the first readable, newer manifest
 * into an AvailableUpdate. The install path then checks that the bundle can be replaced, downloads
 * the package into memory, verifies its signature, and only then hands it to install_update. The
 * awaitable forms pass the blocking work to run_blocking.
 */
#include "framework/updater/updater.hpp"

#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "framework/app/app.hpp"
#include "framework/log/log.hpp"
#include "framework/updater/admin_install.hpp"
#include "framework/updater/launch.hpp"
#include "framework/updater/offload.hpp"
#include "framework/updater/signature.hpp"
#include "framework/updater/updater_plugin.hpp"
#include "framework/updater/version_rule.hpp"

namespace tarvo::framework {

namespace {

constexpr const char* LOG_TARGET = "tarvo_framework::updater";
constexpr const char* LOG_FILE = "src/framework/updater/updater.cpp";

template <class Build>
void plugin_log(LogSeverity level, std::uint32_t line, Build&& build) {
    log_lazy(level, LOG_TARGET, LOG_FILE, line, std::forward<Build>(build));
}

// Searching resumes after the inserted text, so a replacement containing `from` is not replaced
// again; "{{arch}}/{{arch}}" becomes "x86_64/x86_64".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool success(long status) { return status >= 200 && status <= 299; }

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t MANIFEST_BODY_LIMIT = std::uint64_t{1} << 20;
// Progress is reported in pieces of at least this many bytes (the last may
// be smaller), however finely the server cuts the body.
constexpr std::size_t PROGRESS_PIECE = 64 * 1024;

// The elevated move: the bundle's own helper, run as root through the
// administrator's prompt. It waits on the calling worker; the main thread is
// never asked to.
ElevatedMove elevated_move_through(std::shared_ptr<const PrivilegedRunner> privileged) {
    // Checks that the helper found for the destination is executable, then that a runner exists,
    // then runs the helper with the source and destination as its arguments. The captured shared
    // pointer keeps the runner alive as long as the function.
    return [privileged](const std::string& from,
                        const std::string& to) -> std::expected<void, PlatformError> {
        const auto helper = admin_install_helper(to);
        if (::access(helper.c_str(), X_OK) != 0)
            return std::unexpected(
                PlatformError::io("the bundle has no helper " + helper.string()));
        if (!privileged)
            return std::unexpected(PlatformError::io("administrator rights cannot be asked for"));
        return privileged->run({helper.string(), from, to});
    };
}

UpdateError cannot_move_into_place(const std::string& why) {
    return UpdateError::io(
        IoError::permission_denied(std::string(ELEVATED_MOVE_FAILED) + ": " + why));
}

}  // namespace

// Chosen at compile time; a build for any other system stops with #error.
std::string_view update_target() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#else
#error "no update target word for this operating system"
#endif
}

std::string_view update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "no update arch word for this processor"
#endif
}

std::expected<Updater, UpdateError> make_updater(const UpdaterSettings& settings,
                                                 const SemVer& current_version,
                                                 const std::filesystem::path& executable,
                                                 std::shared_ptr<const PrivilegedRunner> privileged,
                                                 std::string identifier) {
    // An empty endpoint list is refused first. A bundle path that cannot be found from the
    // executable ends with that error.
    if (settings.endpoints.empty()) return std::unexpected(UpdateError::empty_endpoints());
    Updater updater;
    updater.endpoints = settings.endpoints;
    updater.pubkey = settings.pubkey;
    updater.current_version = current_version;
    updater.identifier = std::move(identifier);
    updater.target = update_target();
    updater.arch = update_arch();
    // A Linux build on x86_64 gets "linux-x86_64", the key that picks the package from the
    // manifest.
    updater.platform_key = updater.target + "-" + updater.arch;
    auto bundle = bundle_path_for(executable);
    if (!bundle) return std::unexpected(bundle.error());
    updater.bundle_path = std::move(*bundle);
    updater.privileged = std::move(privileged);
    return updater;
}

std::expected<Updater, UpdateError> load_updater(const ApplicationHandle& app) {
    auto settings = read_updater_settings(app.context().update);
    if (!settings) return std::unexpected(settings.error());
    if (settings->endpoints.empty()) return std::unexpected(UpdateError::empty_endpoints());
    // The executable from the launch information wins; only when it is empty is the running
    // process's own executable looked up.
    std::filesystem::path executable = launch_info().executable;
    if (executable.empty()) {
        auto exe = current_executable();
        if (!exe) return std::unexpected(UpdateError::io(exe.error()));
        executable = std::move(*exe);
    }
    return make_updater(*settings, app.context().identity.version, executable,
                        privileged_runner_of(app), app.context().identity.identifier);
}

// Fills both the percent-encoded placeholders (braces written as %7B and %7D) and the raw ones.
// Only the version is percent-encoded. For example, "/{{target}}/{{arch}}/{{current_version}}"
// with version 1.2.3 on Linux x86_64 gives "/linux/x86_64/1.2.3".
std::string endpoint_address(std::string_view endpoint, const Updater& updater) {
    const std::string version = percent_encode(updater.current_version.to_string());
    std::string url(endpoint);
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", updater.target);
    replace_all(url, "%7B%7Barch%7D%7D", updater.arch);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", updater.target);
    replace_all(url, "{{arch}}", updater.arch);
    return url;
}

std::expected<std::optional<AvailableUpdate>, UpdateError> check_for_update_now(
    const Updater& updater) {
    // Whatever the answer, an installation that a kill or a power cut
    // interrupted leaves nothing behind after the next check.
    remove_update_leftovers(updater.bundle_path);
    // Holds the latest endpoint failure. A manifest that reads clears it, so it is returned only
    // when no endpoint gave a manifest.
    std::optional<UpdateError> remembered;
    std::optional<UpdateManifest> manifest;
    for (const auto& endpoint : updater.endpoints) {
        auto url = parse_absolute_url(endpoint_address(endpoint, updater));
        // An endpoint that does not parse as a URL ends the whole check; the remaining endpoints
        // are not tried.
        if (!url) return std::unexpected(UpdateError::url_parse(url.error()));
        plugin_log(LogSeverity::Debug, __LINE__,
                   [&] { return "checking for updates " + url->href; });

        std::string body;
        auto answer = http_get(
            url->href, "application/json", updater.http,
            [](const HttpHead& head) { return head.status != 204 && success(head.status); },
            [&body](std::span<const std::uint8_t> chunk) {
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            },
            HttpLimits{.max_body = MANIFEST_BODY_LIMIT, .https_only = true});
        // The head check accepts only a 2xx status other than 204.
        if (!answer) {
            // Only a body that cannot be read ends the check; a request that
            // fails, or a client that cannot be set up, moves on.
            if (answer.error().stage == HttpError::Stage::Body)
                return std::unexpected(UpdateError::http(answer.error()));
            plugin_log(LogSeverity::Error, __LINE__,
                       [&] { return "failed to check for updates: " + answer.error().text(); });
            remembered = UpdateError::http(answer.error());
            continue;
        }
        const long status = answer->head.status;
        plugin_log(LogSeverity::Debug, __LINE__,
                   [&] { return "update response: status " + std::to_string(status); });
        // 204 means no update and ends the check at once, even with endpoints left.
        if (status == 204) return std::optional<AvailableUpdate>{};
        // A non-2xx status is only logged and leaves remembered as it was. If no endpoint answers
        // usefully, the result is an earlier endpoint's error or ReleaseNotFound.
        if (!success(status)) {
            plugin_log(LogSeverity::Error, __LINE__, [] {
                return std::string("update endpoint did not respond with a successful status code");
            });
            continue;
        }
        // JSON that does not parse ends the check as a Decode error. JSON that parses but is no
        // manifest is remembered, and the next endpoint is tried.
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(body);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(
                UpdateError::http(HttpError{HttpError::Stage::Decode, url->href, e.what()}));
        }
        auto read = read_update_manifest(value);
        if (!read) {
            plugin_log(LogSeverity::Error, __LINE__,
                       [&] { return "failed to deserialize update response: " + read.error(); });
            remembered = UpdateError::serialization(read.error());
            continue;
        }
        remembered.reset();
        manifest = std::move(*read);
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!manifest) return std::unexpected(UpdateError::release_not_found());
    // A manifest that is not newer than the running version means no update, before any package is
    // looked for.
    if (!is_newer_version(manifest->version, updater.current_version))
        return std::optional<AvailableUpdate>{};

    auto package = choose_package(*manifest, updater.platform_key);
    if (!package) return std::unexpected(package.error());
    AvailableUpdate update;
    update.version = manifest->version;
    update.current_version = updater.current_version;
    update.notes = manifest->notes;
    update.pub_date = manifest->pub_date_text;
    update.download_url = std::move(package->url);
    update.signature = std::move(package->signature);
    update.http = updater.http;
    update.pubkey = updater.pubkey;
    update.identifier = updater.identifier;
    update.bundle_path = updater.bundle_path;
    update.privileged = updater.privileged;
    return std::optional<AvailableUpdate>(std::move(update));
}

asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_for_update(
    const Updater& updater) {
    // The updater is captured by reference, so it must outlive the awaited check.
    co_return co_await run_blocking([&updater] { return check_for_update_now(updater); });
}

std::expected<PackageBuffer, UpdateError> download_update(const AvailableUpdate& update,
                                                          const DownloadProgress& on_chunk,
                                                          const DownloadFinished& on_finish) {
    PackageBuffer package;  // grows chunk by chunk, never sized from the announced length
    std::optional<std::uint64_t> announced;
    // Bytes received since the last progress report.
    std::size_t unreported = 0;
    auto answer = http_get(
        update.download_url.href, "application/octet-stream", update.http,
        [&announced](const HttpHead& head) {
            announced = head.content_length;
            return success(head.status);
        },
        [&](std::span<const std::uint8_t> chunk) {
            package.append(chunk);
            unreported += chunk.size();
            // With chunks of 40, 40 and 10 KiB, one 80 KiB report follows the second chunk. The
            // last 10 KiB are reported after the transfer. announced is the Content-Length, or
            // nothing if none was given.
            if (unreported >= PROGRESS_PIECE) {
                if (on_chunk) on_chunk(unreported, announced);
                unreported = 0;
            }
            return true;
        },
        HttpLimits{.max_body = package_size_limit(), .slowest_rate = slowest_package_rate()});
    if (!answer) return std::unexpected(UpdateError::http(answer.error()));
    // A stopped answer is reported as a Network error naming the status and its reason phrase, or
    // "<unknown status code>".
    if (answer->stopped) {
        const long status = answer->head.status;
        const auto reason = status_reason(status);
        return std::unexpected(
            UpdateError::network("Download request failed with status: " + std::to_string(status) +
                                 " " + std::string(reason.value_or("<unknown status code>"))));
    }
    // The remainder below one piece is reported before on_finish, and both run only after a
    // complete download.
    if (unreported > 0 && on_chunk) on_chunk(unreported, announced);
    if (on_finish) on_finish();
    return package;
}

// Returns at once when the bundle's parent folder needs no administrator rights. Otherwise it
// requires an available privileged runner and an executable helper, before anything is downloaded.
std::expected<void, UpdateError> check_bundle_replaceable(const AvailableUpdate& update) {
    const auto folder = update.bundle_path.parent_path();
    if (!folder_needs_administrator(folder)) return {};
    if (!update.privileged || !update.privileged->available())
        return std::unexpected(cannot_move_into_place(
            "this user may not change " + folder.string() +
            ", and administrator rights cannot be asked for: " + PKEXEC_PATH + " is not there"));
    const auto helper = admin_install_helper(update.bundle_path);
    if (::access(helper.c_str(), X_OK) != 0)
        return std::unexpected(
            cannot_move_into_place("the bundle has no helper " + helper.string()));
    return {};
}

std::expected<void, UpdateError> download_and_install_update_now(
    const AvailableUpdate& update, const DownloadProgress& on_chunk,
    const DownloadFinished& on_finish) {
    // Order: replaceable check, download, signature check; only a verified package reaches
    // install_update.
    if (auto replaceable = check_bundle_replaceable(update); !replaceable) return replaceable;
    auto package = download_update(update, on_chunk, on_finish);
    if (!package) return std::unexpected(package.error());
    if (auto verified = verify_update_signature(*package, update.signature, update.pubkey);
        !verified)
        return verified;
    return install_available_update(*package, update);
}

std::expected<void, UpdateError> install_available_update(const PackageBuffer& package,
                                                          const AvailableUpdate& update) {
    // The expectation carries the identifier, the new version and the running version. It goes to
    // install_update together with the elevated move built from the update's runner.
    return install_update(
        package, update.bundle_path,
        BundleExpectation{update.identifier, update.version, update.current_version},
        elevated_move_through(update.privileged));
}

asio::awaitable<std::expected<void, UpdateError>> download_and_install_update(
    const AvailableUpdate& update, DownloadProgress on_chunk, DownloadFinished on_finish) {
    // Only the download is handed to run_blocking; the replaceable check and the signature check
    // run in the coroutine itself.
    if (auto replaceable = check_bundle_replaceable(update); !replaceable)
        co_return std::unexpected(replaceable.error());
    auto package =
        co_await run_blocking([&] { return download_update(update, on_chunk, on_finish); });
    if (!package) co_return std::unexpected(package.error());
    // Verified before any byte of it reaches the disk.
    if (auto verified = verify_update_signature(*package, update.signature, update.pubkey);
        !verified)
        co_return std::unexpected(verified.error());
    co_return install_available_update(*package, update);
}

}  // namespace tarvo::framework
