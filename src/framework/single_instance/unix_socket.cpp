// Plain POSIX calls: the hand-over needs exact errno outcomes and deadlines,
// which asio's blocking socket calls do not offer.
#include "framework/single_instance/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarvo::framework::single_instance {

namespace {

std::string os_error(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<sockaddr_un, int> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd new_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// The file at `path` itself, never one a link there leads to, held open so
// that the connection goes to the very file that was checked: a name in /tmp
// can be replaced between a look and a connect, a held file cannot.
std::expected<UniqueFd, SendError> open_own_socket_file(const std::string& path) {
    const auto other = [](std::string text) {
        return std::unexpected(SendError{SendError::Kind::Other, std::move(text)});
    };
    UniqueFd file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        const int code = errno;
        if (code == ENOENT)
            return std::unexpected(SendError{SendError::Kind::NotFound, os_error(code)});
        return other(os_error(code));
    }
    struct stat info{};
    if (::fstat(file.get(), &info) != 0) return other(os_error(errno));
    // Another account can plant a link to any socket of ours (the session
    // bus, the display server) or a socket of its own there: neither gets a
    // launch, and neither is ours to take over.
    if (S_ISLNK(info.st_mode)) return other("the socket path is a symbolic link");
    if (info.st_uid != ::geteuid())
        return other("the socket file belongs to another user (uid " + std::to_string(info.st_uid) +
                     ")");
    // Our own file that nobody can listen on: left over, like a dead socket.
    if (!S_ISSOCK(info.st_mode))
        return std::unexpected(
            SendError{SendError::Kind::Refused, "the socket path is not a socket"});
    return file;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, SendError> send_message(const std::string& path, std::string_view message,
                                            std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    const auto other = [](std::string text) {
        return std::unexpected(SendError{SendError::Kind::Other, std::move(text)});
    };
    if (auto named = address_of(path); !named) return other(os_error(named.error()));
    auto file = open_own_socket_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // Connecting through the descriptor's name in /proc reaches the file we
    // hold, whatever the path names by now.
    const auto held = address_of("/proc/self/fd/" + std::to_string(file->get()));
    if (!held) return other(os_error(held.error()));
    UniqueFd fd = new_socket();
    if (!fd) return other(os_error(errno));
    // The kernel applies the send timeout to a connect that waits for room in
    // the listener's backlog. A zero timeout would mean none at all.
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                 std::chrono::microseconds(1));
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*held), sizeof *held);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        if (code == ECONNREFUSED)
            return std::unexpected(SendError{SendError::Kind::Refused, os_error(code)});
        // Not found here means no /proc, not no socket: the file is held.
        return other(os_error(code));
    }
    // A launch, with its working directory and arguments, goes to an
    // instance of our own user only, whoever owns the file it listens on.
    auto listener = peer_uid(fd.get());
    if (!listener) return other(listener.error());
    if (*listener != ::geteuid())
        return other("the socket's listener is another user (uid " + std::to_string(*listener) +
                     ")");

    // From here on a failure leaves the connection open (see the header).
    const auto unfinished = [&fd, &other](std::string text) {
        static_cast<void>(fd.release());
        return other(std::move(text));
    };
    while (!message.empty()) {
        // MSG_NOSIGNAL: a listener that drops us early must not kill this process.
        const ssize_t sent =
            ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            message.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return unfinished(os_error(errno));
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (wait.count() <= 0) return unfinished("timed out sending the launch message");
        pollfd writable{fd.get(), POLLOUT, 0};
        if (::poll(&writable, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            return unfinished(os_error(errno));
    }
    // Every byte is with the listener: the launch is delivered whatever
    // closing reports.
    return {};
}

std::expected<void, SendError> send_message(const std::string& path, std::string_view message,
                                            std::chrono::milliseconds limit) {
    return send_message(path, message, std::chrono::steady_clock::now() + limit);
}

std::expected<ListeningSocket, std::string> listen_at(const std::string& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(os_error(address.error()));
    ListeningSocket listening{new_socket()};
    if (!listening.fd) return std::unexpected(os_error(errno));
    // The file that bind makes takes the socket's mode less the umask: set
    // here, no other user can connect from the moment the file exists,
    // whatever umask the process was started with.
    if (::fchmod(listening.fd.get(), S_IRUSR | S_IWUSR) != 0)
        return std::unexpected(os_error(errno));
    if (::bind(listening.fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
        0)
        return std::unexpected(os_error(errno));
    struct stat info{};
    if (::listen(listening.fd.get(), SOMAXCONN) != 0 || ::lstat(path.c_str(), &info) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return std::unexpected(os_error(code));
    }
    listening.device = info.st_dev;
    listening.inode = info.st_ino;
    return listening;
}

void remove_stale_file(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid() && !S_ISLNK(info.st_mode) &&
        !S_ISDIR(info.st_mode))
        ::unlink(path.c_str());
}

void remove_own_socket(const std::string& path, dev_t device, ino_t inode) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device &&
        info.st_ino == inode)
        ::unlink(path.c_str());
}

std::expected<UniqueFd, std::string> accept_connection(int listening_fd) {
    for (;;) {
        const int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
}

std::expected<uid_t, std::string> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(os_error(errno));
    return credentials.uid;
}

std::expected<std::string, std::string> read_to_end(int fd, std::chrono::milliseconds limit,
                                                    std::size_t max_bytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::unexpected(std::string("timed out waiting for the launch message"));
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (ready == 0) continue;  // the deadline check above ends it
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return data;
        if (data.size() + static_cast<std::size_t>(got) > max_bytes)
            return std::unexpected("launch message longer than " + std::to_string(max_bytes) +
                                   " bytes");
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace tarvo::framework::single_instance
