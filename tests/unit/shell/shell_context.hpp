// The program's own context for the shell's tests, with the update check
// pointed at 127.0.0.1, so no test asks a host outside it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "context/build_app_context.hpp"

namespace tarvo::test_support {

// A port on 127.0.0.1 that refuses every connection: bound by this process
// and never listened on, so no other program can take it meanwhile.
inline int refusing_port() {
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return 1;                         // nothing listens on port 1 either
        return int(ntohs(address.sin_port));  // the socket stays open for the process's life
    }();
    return port;
}

inline framework::AppContext shell_test_context() {
    auto context = *context::build_app_context();
    context.update["updater"]["endpoints"] = nlohmann::json::array(
        {"https://127.0.0.1:" + std::to_string(refusing_port()) + "/latest-desktop.json"});
    return context;
}

}  // namespace tarvo::test_support
