// A child process with pipes on all three standard streams, for tests that
// run real second launches. Killed and reaped when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::test_support {

// Each instance owns one child and the parent's three pipe ends; copying is deleted so that only
// one destructor kills the child and closes those descriptors.
class SiProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts `argv` in `cwd` (the test's own directory when empty).
    SiProcess(const std::vector<std::string>& argv, const std::string& cwd = {}) {
        // O_CLOEXEC keeps the parent's pipe ends out of this child and out of any other process
        // spawned later; dup2 onto 0, 1 and 2 clears that flag only on the copies, so the child
        // keeps just its standard streams.
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program.
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends are closed just above, so reading gets end of file once the child and
        // everything it started have closed theirs.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
    }
    SiProcess(const SiProcess&) = delete;
    SiProcess& operator=(const SiProcess&) = delete;
    ~SiProcess() {
        kill();
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) ::close(fd);
    }

    // The next line on standard output, or nothing when none comes in time.
    std::optional<std::string> read_line(
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // A line already buffered is returned before any read; for example, with "ready\nab"
            // buffered it returns "ready" and keeps "ab" for later.
            if (auto nl = out_.find('\n'); nl != std::string::npos) {
                auto line = out_.substr(0, nl);
                out_.erase(0, nl + 1);
                return line;
            }
            // When both pipes close, a last line without a newline is not returned; it stays in
            // pending_stdout.
            if (Clock::now() >= deadline || !pump(deadline)) return std::nullopt;
        }
    }

    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Death by a signal is reported as 128 plus the signal number, so SIGTERM gives
                // 143.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            // Reading between waitpid checks keeps the pipes drained, so a child blocked on a full
            // pipe can still finish.
            pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
        }
        // Whatever it wrote before it ended.
        const auto drained = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < drained && pump(drained)) {
        }
        return status_;
    }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    void kill() {
        // Once an exit status is known the child has already been reaped, so it is not signalled
        // again; otherwise it is reaped here and recorded as 137.
        if (status_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }

    // Everything read so far and not taken by `read_line`.
    const std::string& pending_stdout() const { return out_; }
    const std::string& stderr_text() const { return err_; }

  private:
    // Reads what is available until `deadline`; false once both pipes closed.
    bool pump(Clock::time_point deadline) {
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (fds[0].fd < 0 && fds[1].fd < 0) return false;
        // The remaining time is clamped at zero; a timeout or a poll error counts as still open.
        if (::poll(fds, 2, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return true;
        char buffer[4096];
        int* fd[2] = {&stdout_, &stderr_};
        std::string* text[2] = {&out_, &err_};
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            if (*fd[i] < 0) continue;
            // POLLHUP and POLLERR also lead to a read, which returns zero or fewer bytes on a
            // closed pipe, so that descriptor is closed and marked -1.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::read(*fd[i], buffer, sizeof buffer);
                if (got <= 0) {
                    ::close(*fd[i]);
                    *fd[i] = -1;
                    continue;
                }
                text[i]->append(buffer, static_cast<std::size_t>(got));
            }
            // This is reached only for a pipe that is still open after this round.
            open = true;
        }
        return open;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
};

}  // namespace tarvo::test_support
