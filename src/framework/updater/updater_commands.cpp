// The updater's page commands. They run the same road as the shell's update
// task (load, check, download, verify, install), each step on the worker
// runtime so the main thread never waits for the network or the disk.
#include "framework/updater/updater_commands.hpp"

#include <asio/co_spawn.hpp>
#include <mutex>

#include "framework/app/app.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/updater/offload.hpp"
#include "framework/updater/signature.hpp"

namespace tarvo::framework {

namespace {

// A newer version that `check` found, held by the page, with its package
// once downloaded. One step at a time per update.
class FoundUpdate final : public Resource {
  public:
    // Takes ownership of the offered update; the field stays const so the signature, key and
    // bundle path cannot change between download and install, while `busy` and `package` change
    // only under `mutex`.
    explicit FoundUpdate(AvailableUpdate u) : update(std::move(u)) {}
    const AvailableUpdate update;
    std::mutex mutex;
    bool busy = false;
    std::shared_ptr<const PackageBuffer> package;
};

// Accepts only integers from 1 to 2^53 - 1, the range a JSON number carries exactly. For example,
// 0, -3, 2.5 and 9007199254740992 all give nullopt, as does `args` that is not an object.
std::optional<std::uint64_t> whole_id(const nlohmann::json& args, std::string_view field) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(field);
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 1 ||
        it->get<std::int64_t>() > (std::int64_t{1} << 53) - 1)
        return std::nullopt;
    return it->get<std::uint64_t>();
}

// For example, command "download" and an error whose text is "timeout" give "download: timeout".
std::string failed(std::string_view command, const UpdateError& e) {
    return std::string(command) + ": " + e.text();
}

// Progress for the page's channel, when it gave one.
struct Progress {
    ApplicationHandle app;
    std::string window;
    std::optional<std::uint64_t> channel;
    std::uint64_t downloaded = 0;

    // The lambda captures `this`, so the Progress must outlive the download; run_step keeps it in
    // a shared_ptr for its whole frame. Each piece adds to a running total: pieces of 65536 and
    // 1000 bytes send downloaded 65536, then 66536, with total null when none was announced.
    DownloadProgress on_chunk() {
        return [this](std::size_t chunk, std::optional<std::uint64_t> total) {
            downloaded += chunk;
            if (channel)
                app.send_to_channel(window, *channel,
                                    {{"downloaded", downloaded},
                                     {"total", total ? nlohmann::json(*total) : nlohmann::json()}});
        };
    }
    DownloadFinished on_finish() {
        return [this] {
            if (channel)
                app.send_to_channel(window, *channel,
                                    {{"finished", true}, {"downloaded", downloaded}});
        };
    }
};

// Each update found becomes a new FoundUpdate stored under the calling window's label, and its
// resource id is sent back as `rid`. No newer version answers null and stores nothing.
asio::awaitable<void> run_check(ApplicationHandle app, std::shared_ptr<CommandCall> call) {
    auto updater = load_updater(app);
    if (!updater) {
        reject_call(*call, failed("check", updater.error()));
        co_return;
    }
    auto found = co_await check_for_update(*updater);
    if (!found) {
        reject_call(*call, failed("check", found.error()));
        co_return;
    }
    if (!*found) {
        reply_to_call(*call, nullptr);
        co_return;
    }
    auto held = std::make_shared<FoundUpdate>(std::move(**found));
    const auto& u = held->update;
    nlohmann::json answer{{"version", u.version.to_string()},
                          {"currentVersion", u.current_version.to_string()},
                          {"notes", u.notes ? nlohmann::json(*u.notes) : nlohmann::json()},
                          {"date", u.pub_date ? nlohmann::json(*u.pub_date) : nlohmann::json()}};
    answer["rid"] = app.resources().add(call->window_label, std::move(held));
    reply_to_call(*call, answer);
}

// Entered with `held->busy` already set by handle_updater_command; the download branch clears it
// before its early return, and the later block clears it for every other outcome.
asio::awaitable<void> run_step(ApplicationHandle app, std::shared_ptr<CommandCall> call,
                               std::string command, std::shared_ptr<FoundUpdate> held,
                               std::optional<std::uint64_t> channel) {
    auto progress = std::make_shared<Progress>(Progress{app, call->window_label, channel});
    std::expected<void, UpdateError> done;
    if (command == "download") {
        // Captures by reference: the frame outlives the wait, and a lambda
        // with owning captures made inside a co_await expression is not
        // reliably destroyed once by this compiler.
        auto package = co_await run_blocking([&] {
            return download_update(held->update, progress->on_chunk(), progress->on_finish());
        });
        // The package is stored for a later `install`, and only its size goes to the page. On
        // failure the error falls through to the common rejection below.
        if (package) {
            const auto size = package->size();
            std::lock_guard lock(held->mutex);
            held->package = std::make_shared<const PackageBuffer>(std::move(*package));
            held->busy = false;
            reply_to_call(*call, {{"bytes", size}});
            co_return;
        }
        done = std::unexpected(package.error());
    } else if (command == "install") {
        // Verified before any byte of it reaches the disk, as in the shell's road.
        std::shared_ptr<const PackageBuffer> package;
        {
            std::lock_guard lock(held->mutex);
            package = held->package;
        }
        done = co_await run_blocking([&]() -> std::expected<void, UpdateError> {
            if (auto ok =
                    verify_update_signature(*package, held->update.signature, held->update.pubkey);
                !ok)
                return ok;
            return install_available_update(*package, held->update);
        });
    } else {
        // The combined road downloads on its own, so no package is kept in `held`; a later plain
        // `install` on this rid still needs its own `download`.
        done = co_await download_and_install_update(held->update, progress->on_chunk(),
                                                    progress->on_finish());
    }
    {
        std::lock_guard lock(held->mutex);
        held->busy = false;
    }
    if (done) {
        reply_to_call(*call, nullptr);
    } else {
        reject_call(*call, failed(command, done.error()));
    }
}

}  // namespace

// Returns true for all four updater commands even when the call is rejected, since the command was
// the updater's to answer. Everything slow runs in detached coroutines; this function only
// validates and spawns.
bool handle_updater_command(const ApplicationHandle& app, std::string_view command,
                            CommandCall& call) {
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install")
        return false;
    // The call is copied into shared ownership because the coroutine replies after this function
    // returns and the caller's reference may be gone.
    auto held_call = std::make_shared<CommandCall>(call);
    if (command == "check") {
        spawn_detached(run_check(app, held_call));
        return true;
    }
    const auto rid = whole_id(call.args, "rid");
    if (!rid) {
        reject_call(call, std::string(command) +
                              ": `rid` must be given (the number `check` answered with)");
        return true;
    }
    std::optional<std::uint64_t> channel;
    // An absent or null `channel` means no progress messages; any other value must pass the same
    // range check as `rid`.
    if (call.args.contains("channel") && !call.args["channel"].is_null()) {
        channel = whole_id(call.args, "channel");
        if (!channel) {
            reject_call(call, std::string(command) +
                                  ": `channel` must be a whole number from 1 to 9007199254740991");
            return true;
        }
    }
    auto held = app.resources().get<FoundUpdate>(call.window_label, *rid);
    if (!held) {
        reject_call(call, std::string(command) + ": this page holds no found update " +
                              std::to_string(*rid));
        return true;
    }
    {
        // Checking `busy` and setting it in one locked block means a second download or install on
        // the same rid is refused until the first one clears the flag.
        std::lock_guard lock(held->mutex);
        if (held->busy) {
            reject_call(
                call, std::string(command) + ": this update is already downloading or installing");
            return true;
        }
        if (command == "install" && !held->package) {
            reject_call(call, "install: the update is not downloaded yet (call download first)");
            return true;
        }
        held->busy = true;
    }
    spawn_detached(run_step(app, held_call, std::string(command), held, channel));
    return true;
}

}  // namespace tarvo::framework
