/*
 * Runs a command through pkexec as a child process and turns the outcome into a PlatformError. run
 * spawns the program with standard input and output on /dev/null and standard error on a pipe. It
 * reads that pipe until end of file, then reaps the child and maps its status. A status of 0 is
 * success, and 126 becomes a runtime "dismissed" error. Anything else becomes an io error carrying
 * the child's trimmed error text, or its exit code or signal when it wrote nothing.
 */
#include "framework/updater/privileged_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvo::framework {

namespace {

// pkexec's own exit statuses: the user dismissed the prompt, or no
// authorization could be had.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORIZED = 127;

// Enough of what the command says on standard error for a record.
constexpr std::size_t ERROR_TEXT_LIMIT = 16 * 1024;

// Strips spaces, tabs and line ends from both ends. All-whitespace text gives an empty string,
// which run treats as no text.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Ties posix_spawn_file_actions init and destroy to a scope, so every return from run releases the
// actions.
class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

bool PkexecRunner::available() const { return ::access(program_.c_str(), X_OK) == 0; }

std::expected<void, PlatformError> PkexecRunner::run(
    const std::vector<std::string>& command) const {
    if (!available()) return std::unexpected(PlatformError::io("pkexec is not available"));
    int err_pipe[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that adddup2 makes onto descriptor
    // 2 does not carry the flag, so the child keeps only that.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return std::unexpected(PlatformError::io(std::strerror(errno)));
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(program_.c_str())};
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The parent closes its write end right after spawning; if it stayed open, the read below
    // would never see end of file.
    const int spawned =
        ::posix_spawn(&pid, program_.c_str(), actions.get(), nullptr, argv.data(), environ);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(err_pipe[0]);
        return std::unexpected(PlatformError::io("pkexec could not be started: " +
                                                 std::string(std::strerror(spawned))));
    }

    // The wait for the user's answer: this thread's alone.
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past the limit so the child can't block on a full pipe; only the first
        // 16 KiB are kept.
        if (said.size() < ERROR_TEXT_LIMIT)
            said.append(buffer,
                        std::min(static_cast<std::size_t>(n), ERROR_TEXT_LIMIT - said.size()));
    }
    ::close(err_pipe[0]);
    int status = 0;
    // Interrupted waits are retried; any other waitpid failure returns an error without the
    // child's status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(PlatformError::io("pkexec could not be waited for: " +
                                                     std::string(std::strerror(errno))));
    }

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // A child ended by a signal gets -1, which can match neither pkexec status.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == PKEXEC_DISMISSED) return std::unexpected(PlatformError::runtime("dismissed"));
    std::string why = trimmed(std::move(said));
    if (why.empty())
        why = WIFEXITED(status)
                  ? "Child process exited with code " + std::to_string(code)
                  : "Child process killed by signal " + std::to_string(WTERMSIG(status));
    // Status 127 keeps the text but prefixes it, e.g. "not authorized: Child process exited with
    // code 127" when the child wrote nothing.
    if (code == PKEXEC_NOT_AUTHORIZED) why = "not authorized: " + why;
    return std::unexpected(PlatformError::io(std::move(why)));
}

}  // namespace tarvo::framework
