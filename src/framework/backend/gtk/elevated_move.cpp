// Moving a path with administrator rights through polkit's pkexec, which asks
// the user. Runs on the main thread and blocks it until the user answers.
#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

std::expected<void, PlatformError> GtkBackend::elevated_move(const std::string& from, const std::string& to) {
    gtk::GCharPtr pkexec(g_find_program_in_path("pkexec"));
    if (!pkexec) return std::unexpected(PlatformError::io("pkexec is not available"));
    // `to` is the installed application: set it aside, move `from` into its
    // place, and put it back if that fails, so the path never stays empty.
    // The paths travel as arguments, never inside the script text.
    static constexpr const char* SCRIPT =
        "old=\"$2.previous-$$\"\n"
        "if [ -e \"$2\" ]; then mv -T -- \"$2\" \"$old\" || exit 1; fi\n"
        "if mv -T -- \"$1\" \"$2\"; then rm -rf -- \"$old\"; exit 0; fi\n"
        "[ -e \"$old\" ] && mv -T -- \"$old\" \"$2\"\n"
        "exit 1\n";
    const char* argv[] = {pkexec.get(), "/bin/sh", "-c", SCRIPT, "sh", from.c_str(), to.c_str(), nullptr};
    gchar* raw_err = nullptr;
    int status = 0;
    GError* raw_error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                          nullptr, nullptr, nullptr, &raw_err, &status, &raw_error);
    gtk::GCharPtr err(raw_err);
    gtk::GErrorPtr error(raw_error);
    if (!spawned) return std::unexpected(PlatformError::io(error ? error->message : "pkexec could not be started"));
    GError* raw_exit = nullptr;
    if (!g_spawn_check_wait_status(status, &raw_exit)) {
        gtk::GErrorPtr exit_error(raw_exit);
        const bool said = err && *g_strstrip(err.get());
        return std::unexpected(PlatformError::io(std::string("pkexec move failed: ") +
                                                 (said ? err.get() : exit_error->message)));
    }
    return {};
}

}  // namespace tarvo::framework
