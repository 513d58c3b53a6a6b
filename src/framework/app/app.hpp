// The application: builder, handles, window operations and the run.
#pragma once

#include <expected>
#include <functional>
#include <future>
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

    const AppContext& context() const;
    // The screens, for placing a window over one; ask them on the main thread.
    ScreenSource& screen_source() const;
    bool on_main_thread() const;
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
    bool send_to_channel(const std::string& window, std::uint64_t channel,
                         nlohmann::json value) const;
    std::optional<nlohmann::json> take_from_channel(const std::string& window,
                                                    std::uint64_t channel) const;
    std::expected<PixelPosition, PlatformError> cursor_position() const;
    std::expected<std::optional<MonitorInfo>, PlatformError> primary_monitor() const;

  private:
    std::shared_ptr<AppCore> core_;
};

// A cloneable handle to one window; the window operations below take it.
class WebWindow {
  public:
    WebWindow(std::shared_ptr<AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    ApplicationHandle app() const { return ApplicationHandle(core_); }

  private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

std::optional<WebWindow> find_window(const ApplicationHandle& app, std::string_view label);
std::string app_version(const ApplicationHandle& app);

// Queues work for the main thread and returns at once; false when the loop
// is gone.
bool post_to_main_thread(const ApplicationHandle& app, std::function<void()> work);

// Runs `work` on the main thread and waits for its answer: at once when
// called there. FailedToReceiveMessage when the loop is gone before it
// answers.
template <class T>
std::expected<T, PlatformError> ask_main_thread(
    const ApplicationHandle& app, std::function<std::expected<T, PlatformError>()> work) {
    if (app.on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<std::expected<T, PlatformError>>>();
    auto future = promise->get_future();
    // The queued work owns the promise alone: dropped unrun, it breaks the
    // promise and the wait below ends.
    if (!post_to_main_thread(app, [promise = std::move(promise), work = std::move(work)] {
            promise->set_value(work());
        }))
        return std::unexpected(PlatformError::failed_to_receive_message());
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended with the work still queued.
        return std::unexpected(PlatformError::failed_to_receive_message());
    }
}

// Window operations. They run on the main thread: called there they act at
// once; called from a worker, changes are queued and queries wait for the
// main thread's answer.
std::expected<void, PlatformError> set_window_title(const WebWindow& window,
                                                    const std::string& title);
std::expected<void, PlatformError> set_window_decorations(const WebWindow& window, bool on);
std::expected<void, PlatformError> maximize_window(const WebWindow& window);
std::expected<void, PlatformError> focus_window(const WebWindow& window);
// Always queued, even on the main thread.
std::expected<void, PlatformError> request_window_close(const WebWindow& window);
std::expected<std::vector<MonitorInfo>, PlatformError> list_monitors(const WebWindow& window);
std::expected<std::optional<MonitorInfo>, PlatformError> window_monitor(const WebWindow& window);
std::expected<PixelPosition, PlatformError> window_outer_position(const WebWindow& window);
// Answered on the calling thread.
std::expected<NativeWindow, PlatformError> native_window_of(const WebWindow& window);

// Window operations for the framework's page commands.
std::expected<WindowFacts, PlatformError> window_facts(const WebWindow& window);
std::expected<void, PlatformError> toggle_maximize_window(const WebWindow& window);
std::expected<PixelRect, PlatformError> webview_bounds(const WebWindow& window);
std::expected<void, PlatformError> toggle_devtools(const WebWindow& window);
std::expected<void, PlatformError> set_window_menu(const WebWindow& window,
                                                   std::optional<MenuTree> menu,
                                                   MenuActivated on_activate);
std::expected<void, PlatformError> popup_window_menu(const WebWindow& window, MenuTree menu,
                                                     std::optional<PixelPosition> at,
                                                     MenuActivated on_activate);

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
