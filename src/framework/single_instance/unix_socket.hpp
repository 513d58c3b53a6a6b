// The Unix-domain socket calls of the hand-over, each bounded in time so that
// neither side can be held up by the other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::framework::single_instance {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

struct SendError {
    // NotFound and Refused mean nobody serves the path; Other means somebody
    // may, so the caller must not take the path over.
    enum class Kind { NotFound, Refused, Other };
    Kind kind = Kind::Other;
    std::string text;
};

// Connects to `path`, sends `message` and closes, giving up at `deadline`
// (a full backlog or socket buffer makes it wait). Only a socket file that
// is itself at `path` (not reached through a link) and belongs to this
// process's effective user is connected to, and only an instance of that
// user receives the message: a link, a file of another user or a listener of
// another user gets nothing and counts as Other. A file of our own that is
// not a socket counts as Refused, as a socket nobody listens on does. A
// connection that carried less than the whole message is left open for the
// life of the process: the listener then drops it at its read limit instead
// of taking the part it got for a launch.
std::expected<void, SendError> send_message(const std::string& path, std::string_view message,
                                            std::chrono::steady_clock::time_point deadline);
std::expected<void, SendError> send_message(const std::string& path, std::string_view message,
                                            std::chrono::milliseconds limit);

struct ListeningSocket {
    UniqueFd fd;
    // Which file we bound, so we never remove one that replaced it.
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates the socket file so that only this process's user can connect.
std::expected<ListeningSocket, std::string> listen_at(const std::string& path);

// Removes what a dead instance of ours left at `path`: only a file of this
// process's own user, and never a link or a folder.
void remove_stale_file(const std::string& path);

// Removes `path` only while it is still the socket we bound.
void remove_own_socket(const std::string& path, dev_t device, ino_t inode);

std::expected<UniqueFd, std::string> accept_connection(int listening_fd);

// The effective uid of the process at the other end of a connected socket,
// as it was when that end connected (or listened).
std::expected<uid_t, std::string> peer_uid(int fd);

// Reads until the peer closes. Fails when the peer takes longer than `limit`
// in all or sends more than `max_bytes`.
std::expected<std::string, std::string> read_to_end(int fd, std::chrono::milliseconds limit,
                                                    std::size_t max_bytes);

}  // namespace tarvo::framework::single_instance
