// The application: builder, handles, window operations and the run.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app_context.hpp"
#include "framework/app/backend.hpp"
#include "framework/app/plugin.hpp"
#include "framework/app/resources.hpp"
#include "framework/error.hpp"
#include "framework/geometry.hpp"
#include "framework/ipc/command.hpp"

namespace tarvo::framework {

class AppCore;
class ApplicationHandle;
class WebWindow;

// The shell's setup step: once, on the main thread, when the declared windows
// exist. An error's text ends start-up.
using SetupStep = std::function<std::expected<void, std::string>(ApplicationHandle&)>;

class AppBuilder {
public:
    // Registers a plugin; one of the same name is removed first.
    AppBuilder& add_plugin(PluginPtr plugin);
    AppBuilder& set_command_handler(CommandHandler handler);
    AppBuilder& set_setup_step(SetupStep step);

    std::vector<std::string> plugin_names() const;

private:
    friend int run_application(AppBuilder, AppContext, std::unique_ptr<Backend>);
    std::vector<PluginPtr> plugins_;
    CommandHandler handler_;
    SetupStep setup_;
};

AppBuilder new_app_builder();

// A cloneable handle to the running application, usable from any thread.
class ApplicationHandle {
public:
    explicit ApplicationHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    std::optional<WebWindow> find_window(std::string_view label) const;
    const AppContext& context() const;
    // The screens, for placing a window over one; ask them on the main thread.
    ScreenSource& screen_source() const;
    bool on_main_thread() const;
    // Queues work for the main thread; false when the loop is gone.
    bool post_to_main_thread(std::function<void()> work) const;
    // Leaves through the normal exit path (plugins told) with `code`.
    void exit(int code) const;
    // Leaves through the normal exit path, then runs `after` before the
    // process ends with status 0.
    void exit_then(std::function<void()> after) const;
    // Windows registered now, in creation order.
    std::vector<std::string> window_labels() const;
    std::shared_ptr<AppCore> core() const { return core_; }

    // Objects pages hold by number; see resources.hpp.
    ResourceTable& resources() const;
    // Queues `value` for the page in `window` under `channel` and wakes the
    // page to fetch it. False when the window or the loop is gone.
    bool send_to_channel(const std::string& window, std::uint64_t channel, nlohmann::json value) const;
    std::optional<nlohmann::json> take_from_channel(const std::string& window, std::uint64_t channel) const;
    std::expected<PixelPosition, PlatformError> cursor_position() const;
    std::expected<std::optional<MonitorInfo>, PlatformError> primary_monitor() const;

private:
    std::shared_ptr<AppCore> core_;
};

// A cloneable handle to one window. Operations run on the main thread: called
// there they act at once; called from a worker, changes are queued and
// queries wait for the main thread's answer.
class WebWindow {
public:
    WebWindow(std::shared_ptr<AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    ApplicationHandle app() const { return ApplicationHandle(core_); }

    std::expected<void, PlatformError> set_title(const std::string& title) const;
    std::expected<void, PlatformError> set_decorations(bool on) const;
    std::expected<void, PlatformError> maximize() const;
    std::expected<void, PlatformError> focus() const;
    // Always queued, even on the main thread.
    std::expected<void, PlatformError> request_close() const;
    std::expected<std::vector<MonitorInfo>, PlatformError> monitors() const;
    std::expected<std::optional<MonitorInfo>, PlatformError> current_monitor() const;
    std::expected<PixelPosition, PlatformError> outer_position() const;
    std::expected<NativeWindow, PlatformError> native_window() const;

    // For the framework's page commands.
    std::expected<WindowFacts, PlatformError> facts() const;
    std::expected<void, PlatformError> toggle_maximize() const;
    std::expected<PixelRect, PlatformError> webview_bounds() const;
    std::expected<void, PlatformError> toggle_devtools() const;
    std::expected<void, PlatformError> set_menu(std::optional<MenuTree> menu, MenuActivated on_activate) const;
    std::expected<void, PlatformError> popup_menu(MenuTree menu, std::optional<PixelPosition> at,
                                                  MenuActivated on_activate) const;

private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

// The operations under the names the shell uses.
inline std::optional<WebWindow> find_window(const ApplicationHandle& app, std::string_view label) {
    return app.find_window(label);
}
std::string app_version(const ApplicationHandle& app);
inline auto set_window_title(const WebWindow& w, const std::string& t) { return w.set_title(t); }
inline auto set_window_decorations(const WebWindow& w, bool on) { return w.set_decorations(on); }
inline auto maximize_window(const WebWindow& w) { return w.maximize(); }
inline auto focus_window(const WebWindow& w) { return w.focus(); }
inline auto request_window_close(const WebWindow& w) { return w.request_close(); }
inline auto list_monitors(const WebWindow& w) { return w.monitors(); }
inline auto window_monitor(const WebWindow& w) { return w.current_monitor(); }
inline auto window_outer_position(const WebWindow& w) { return w.outer_position(); }
inline auto native_window_of(const WebWindow& w) { return w.native_window(); }
inline bool post_to_main_thread(const ApplicationHandle& app, std::function<void()> work) {
    return app.post_to_main_thread(std::move(work));
}

// Opens a window on `url`. The label is registered before this returns; from
// a worker thread the native window is made afterwards on the main thread.
std::expected<WebWindow, PlatformError> open_web_window(const ApplicationHandle& app,
                                                        const std::string& label, WindowUrl url,
                                                        const std::string& title, bool maximized,
                                                        bool visible);

// Builds the application and runs the event loop; returns the loop's exit
// code. Fatal start-up stops end the process with status 101.
int run_application(AppBuilder builder, AppContext context, std::unique_ptr<Backend> backend);

// `run_application` on the default backend, then ends the process.
[[noreturn]] void run_app(AppBuilder builder, AppContext context);

// Writes the report to standard error and ends the process with status 101.
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace tarvo::framework
