// Running a command with administrator rights through polkit's pkexec, which
// asks the user. Runs on the main thread and blocks it until the user answers.
#include <sys/wait.h>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

// pkexec's own exit statuses: the user dismissed the prompt, or no
// authorization could be had.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORIZED = 127;

}  // namespace

std::expected<void, PlatformError> GtkBackend::run_as_administrator(const std::vector<std::string>& command) {
    // By its full path: a PATH of the user's choosing must not pick the
    // program that receives the password.
    static constexpr const char* PKEXEC = "/usr/bin/pkexec";
    if (!g_file_test(PKEXEC, G_FILE_TEST_IS_EXECUTABLE)) return std::unexpected(PlatformError::io("pkexec is not available"));
    std::vector<const char*> argv{PKEXEC};
    for (const auto& a : command) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar* raw_err = nullptr;
    int status = 0;
    GError* raw_error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                          nullptr, nullptr, nullptr, &raw_err, &status, &raw_error);
    gtk::GCharPtr err(raw_err);
    gtk::GErrorPtr error(raw_error);
    if (!spawned) return std::unexpected(PlatformError::io(error ? error->message : "pkexec could not be started"));
    GError* raw_exit = nullptr;
    if (g_spawn_check_wait_status(status, &raw_exit)) return {};
    gtk::GErrorPtr exit_error(raw_exit);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == PKEXEC_DISMISSED) return std::unexpected(PlatformError::runtime("dismissed"));
    const bool said = err && *g_strstrip(err.get());
    std::string why = said ? err.get() : exit_error->message;
    if (code == PKEXEC_NOT_AUTHORIZED) why = "not authorized: " + why;
    return std::unexpected(PlatformError::io(std::move(why)));
}

}  // namespace tarvo::framework
