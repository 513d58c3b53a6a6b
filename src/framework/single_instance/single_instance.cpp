// Hand-over on start, the listener of the instance that stays, and removing
// its socket file on the way out.
#include "framework/single_instance/single_instance.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "framework/runtime/runtime.hpp"
#include "framework/single_instance/hand_over.hpp"
#include "framework/single_instance/launch_message.hpp"
#include "framework/single_instance/unix_socket.hpp"

namespace tarvo::framework {

namespace {

using namespace std::chrono_literals;
namespace si = single_instance;

// A peer that connects and stays silent holds up every later launch behind
// it; this bounds how long.
constexpr auto READ_LIMIT = 3s;
// Above any real launch: the kernel caps arguments and environment together
// at a quarter of the default 8 MiB stack limit.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;

struct Listener {
    si::ListeningSocket socket;
    std::string path;
    std::atomic<bool> stopping{false};
};

constexpr std::string_view NOT_NOTIFIED = "single_instance failed to be notified: ";

// Never throws: a failing report must not cost the listener either.
void report(const SingleInstanceDiagnostics& diagnostics, std::string_view what,
            const std::string& error) noexcept {
    try {
        if (diagnostics) diagnostics(std::string(what) + error);
    } catch (...) {
    }
}

void serve_one(int fd, const ApplicationHandle& app, const SecondInstanceCallback& callback,
               const SingleInstanceDiagnostics& diagnostics) {
    // Other users may reach the socket (root can reach any); what they send
    // is not a launch of ours, so it is not even read.
    const auto peer = si::peer_uid(fd);
    if (!peer) return report(diagnostics, NOT_NOTIFIED, peer.error());
    if (*peer != ::geteuid())
        return report(
            diagnostics, NOT_NOTIFIED,
            "connection from another user (uid " + std::to_string(*peer) + ") dropped unread");
    auto message = si::read_to_end(fd, READ_LIMIT, MAX_MESSAGE);
    if (!message) return report(diagnostics, NOT_NOTIFIED, message.error());
    auto launch = si::decode_launch(*message);
    if (!launch) return report(diagnostics, NOT_NOTIFIED, "launch message is not valid UTF-8");
    callback(app, std::move(launch->args), std::move(launch->cwd));
}

// Blocks its worker thread in accept and read for as long as the instance
// listens; connections are served one after another. Nothing one connection
// does ends the loop: that would stop all later hand-overs.
asio::awaitable<void> listen_for_launches(std::shared_ptr<Listener> listener, ApplicationHandle app,
                                          SecondInstanceCallback callback,
                                          SingleInstanceDiagnostics diagnostics) {
    while (!listener->stopping.load()) {
        auto connection = si::accept_connection(listener->socket.fd.get());
        if (listener->stopping.load()) break;
        if (!connection) {
            report(diagnostics, NOT_NOTIFIED, connection.error());
            // Out of descriptors, say: give the process room instead of spinning.
            std::this_thread::sleep_for(100ms);
            continue;
        }
        try {
            serve_one(connection->get(), app, callback, diagnostics);
        } catch (const std::exception& e) {
            report(diagnostics, NOT_NOTIFIED, e.what());
        } catch (...) {
            report(diagnostics, NOT_NOTIFIED, "the launch could not be handled");
        }
    }
    co_return;
}

class SingleInstancePlugin : public Plugin {
  public:
    SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceDiagnostics diagnostics,
                         std::optional<si::LauncherHandOver> earlier)
        : callback_(std::move(callback)), diagnostics_(std::move(diagnostics)), earlier_(earlier) {}

    std::string_view name() const override { return "single-instance"; }

    std::expected<void, PlatformError> initialize(ApplicationHandle& app) override {
        const auto path = si::socket_path_for(app.context().identity.identifier);
        const auto attempt = si::plugin_try(earlier_ ? &*earlier_ : nullptr);
        auto sent = attempt.again
                        ? si::hand_over_launch(path, attempt.deadline)
                        : std::expected<void, si::SendError>(std::unexpected(attempt.error));
        if (sent) {
            // Nothing of this launch may run on: no window, no log file. _Exit
            // rather than exit: static destructors and atexit handlers would
            // race with runtime threads that earlier plugins may have started.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (sent.error().kind == si::SendError::Kind::Other) {
            report(diagnostics_,
                   "single_instance failed to notify - launching normally: ", sent.error().text);
            return {};
        }
        // A refused connection means a file of ours left by an instance that
        // died. After "not found" there is nothing to remove, and removing
        // anyway could take away the socket of a launch that raced us to it.
        if (sent.error().kind == si::SendError::Kind::Refused) si::remove_stale_file(path);
        auto listening = si::listen_at(path);
        if (!listening) {
            report(diagnostics_,
                   "single_instance failed to listen to other processes - launching normally: ",
                   listening.error());
            return {};
        }
        listener_ = std::make_shared<Listener>();
        listener_->socket = std::move(*listening);
        listener_->path = path;
        spawn_detached(listen_for_launches(listener_, app, callback_, diagnostics_));
        return {};
    }

    void on_exit() override {
        if (!listener_ || listener_->stopping.exchange(true)) return;
        si::remove_own_socket(listener_->path, listener_->socket.device, listener_->socket.inode);
        // Wakes the blocked accept so the listener gives its worker back; the
        // descriptor itself closes with the last owner.
        ::shutdown(listener_->socket.fd.get(), SHUT_RDWR);
    }

  private:
    SecondInstanceCallback callback_;
    SingleInstanceDiagnostics diagnostics_;
    std::optional<si::LauncherHandOver> earlier_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace

PluginPtr single_instance_plugin(SecondInstanceCallback callback,
                                 SingleInstanceDiagnostics diagnostics,
                                 const single_instance::LauncherHandOver* earlier) {
    std::optional<si::LauncherHandOver> copy;
    if (earlier) copy = *earlier;
    return std::make_shared<SingleInstancePlugin>(std::move(callback), std::move(diagnostics),
                                                  copy);
}

}  // namespace tarvo::framework
