// What a window system must provide. The GTK backend shows real windows; the
// headless backend simulates displays and windows for tests. Every method
// except `post`, `quit` and `is_main_thread` runs on the main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/app_context.hpp"
#include "framework/app/page_support.hpp"
#include "framework/app/screen_source.hpp"
#include "framework/error.hpp"
#include "framework/geometry.hpp"
#include "framework/ipc/command.hpp"

namespace tarvo::framework {

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// What the running application adds to a window's declaration when it makes
// the window.
struct WindowRun {
    std::string start_url;  // absolute: the app-local origin or an external address
    std::optional<RgbaIcon> icon;
    // Run at the start of every document in the top frame only, in order.
    std::vector<std::string> start_scripts;
};

// Calls a backend makes into the application, on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // A message from a page's bridge; `page_url` is the web view's own address.
    virtual void on_page_message(const std::string& label, const std::string& page_url,
                                 std::string_view body, std::shared_ptr<Responder> responder) = 0;
    // A request at the app-local origin from the window `label`.
    virtual AssetResponse serve_asset(const std::string& label, const std::string& request_url) = 0;
    // The window is gone (closed by the user or by request).
    virtual void on_window_destroyed(const std::string& label) = 0;
    // The window's web view committed a new document: the previous page,
    // and everything it held, is gone.
    virtual void on_document_replaced(const std::string& label) { (void)label; }
};

class Backend : public ScreenSource {
  public:
    virtual ~Backend() = default;

    // The scheme and host of the app-local origin ("tarvo://localhost").
    virtual std::string app_origin() const = 0;

    virtual std::expected<void, PlatformError> init(BackendHost* host) = 0;
    // Runs the event loop on the calling thread, which becomes the main
    // thread; `on_ready` runs once when the loop is up. Returns the exit code.
    virtual int run(std::function<void()> on_ready) = 0;
    // Ends the loop with `code`; callable from any thread.
    virtual void quit(int code) = 0;
    // Queues work for the main thread, run in the order queued.
    virtual void post(std::function<void()> work) = 0;
    virtual bool is_main_thread() const = 0;

    virtual std::expected<void, PlatformError> create_window(const WindowDeclaration& declaration,
                                                             const WindowRun& run) = 0;
    virtual std::expected<void, PlatformError> set_title(const std::string& label,
                                                         const std::string& title) = 0;
    virtual std::expected<void, PlatformError> set_decorations(const std::string& label,
                                                               bool on) = 0;
    virtual std::expected<void, PlatformError> maximize(const std::string& label) = 0;
    virtual std::expected<void, PlatformError> focus(const std::string& label) = 0;
    virtual std::expected<void, PlatformError> close(const std::string& label) = 0;
    virtual std::expected<std::vector<MonitorInfo>, PlatformError> monitors() = 0;
    virtual std::expected<std::optional<MonitorInfo>, PlatformError> window_monitor(
        const std::string& label) = 0;
    virtual std::expected<PixelPosition, PlatformError> outer_position(
        const std::string& label) = 0;
    virtual std::expected<NativeWindow, PlatformError> native_window(const std::string& label) = 0;

    // ---- for the framework's page commands ----
    // A backend without one of these answers that it cannot.
    virtual std::expected<WindowFacts, PlatformError> window_facts(const std::string& label) {
        (void)label;
        return unsupported("window facts");
    }
    virtual std::expected<void, PlatformError> toggle_maximize(const std::string& label) {
        (void)label;
        return unsupported("maximise toggling");
    }
    // Where the pointer is, in physical pixels of the whole desktop.
    virtual std::expected<PixelPosition, PlatformError> cursor_position() {
        return unsupported("the pointer");
    }
    // The display the window system calls primary, or none.
    virtual std::expected<std::optional<MonitorInfo>, PlatformError> primary_monitor() {
        return unsupported("a primary display");
    }
    // The web view's place inside its window's content area, and its size.
    virtual std::expected<PixelRect, PlatformError> webview_bounds(const std::string& label) {
        (void)label;
        return unsupported("web view bounds");
    }
    // Opens the developer tools, or closes them when open; fails when the
    // window was made without them.
    virtual std::expected<void, PlatformError> toggle_devtools(const std::string& label) {
        (void)label;
        return unsupported("developer tools");
    }
    // Runs a script in the top frame of the window's current document.
    virtual std::expected<void, PlatformError> run_page_script(const std::string& label,
                                                               const std::string& script) {
        (void)label;
        (void)script;
        return unsupported("page scripts");
    }
    // Shows `menu` as the window's menu bar, or removes the bar when none.
    virtual std::expected<void, PlatformError> set_window_menu(const std::string& label,
                                                               std::optional<MenuTree> menu,
                                                               MenuActivated on_activate) {
        (void)label;
        (void)menu;
        (void)on_activate;
        return unsupported("menus");
    }
    // Pops `menu` up over the window at `at` (physical pixels inside the
    // content area), or under the pointer.
    virtual std::expected<void, PlatformError> popup_menu(const std::string& label, MenuTree menu,
                                                          std::optional<PixelPosition> at,
                                                          MenuActivated on_activate) {
        (void)label;
        (void)menu;
        (void)at;
        (void)on_activate;
        return unsupported("menus");
    }

  private:
    static std::unexpected<PlatformError> unsupported(const char* what) {
        return std::unexpected(
            PlatformError::runtime(std::string("this window system has no ") + what));
    }
};

// The backend `run_app` uses: GTK in the program, chosen at link time.
std::unique_ptr<Backend> make_default_backend();

}  // namespace tarvo::framework
