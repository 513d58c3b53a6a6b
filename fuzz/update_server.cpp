// What the update server answers: the input's first byte picks the road (even:
// the manifest check, odd: the package download) and the rest is the raw
// HTTP answer a server on 127.0.0.1 sends to every request, status line,
// header lines and body. Every request goes through that server as its
// proxy, so redirects to any address come back to it too. Whatever it
// answers, each road ends with a result or an error, never more body than
// its limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "framework/updater/updater.hpp"
#include "framework/updater/version_rule.hpp"

using namespace tarvo::framework;

namespace {

class Server {
  public:
    Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        address_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        std::thread([this] { serve(); }).detach();
    }

    const std::string& address() const { return address_; }

    void answer_with(std::string bytes) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(bytes);
    }

  private:
    // One connection at a time: read the request head, send the answer, close.
    void serve() {
        for (;;) {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n =
                    ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(peer, SHUT_RDWR);
            ::close(peer);
        }
    }

    int listener_ = -1;
    std::string address_;
    std::mutex mutex_;
    std::string answer_;
};

HttpSettings through(const Server& server) {
    HttpSettings http;
    http.proxy = server.address();
    http.timeout = std::chrono::seconds(5);
    return http;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server server;
    if (size == 0) return 0;
    server.answer_with(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    if (data[0] % 2 == 0) {
        Updater updater;
        updater.endpoints = {
            "http://updates.tarvo.invalid/{{target}}/{{arch}}/{{current_version}}"};
        updater.http = through(server);
        updater.current_version = *SemVer::parse("1.0.0");
        updater.identifier = "com.tarvo.fuzz";
        updater.target = "linux";
        updater.arch = "x86_64";
        updater.platform_key = "linux-x86_64";
        const auto found = check_for_update_now(updater);
        if (found && *found && !is_newer_version((*found)->version, updater.current_version))
            __builtin_trap();
    } else {
        AvailableUpdate update;
        update.version = *SemVer::parse("1.1.0");
        update.download_url =
            *parse_absolute_url("http://updates.tarvo.invalid/tarvo-1.1.0.tar.gz");
        update.http = through(server);
        std::uint64_t reported = 0;
        const auto package = download_update(
            update, [&](std::size_t chunk, std::optional<std::uint64_t>) { reported += chunk; },
            {});
        if (package && (package->size() != reported || package->size() > package_size_limit()))
            __builtin_trap();
    }
    return 0;
}
