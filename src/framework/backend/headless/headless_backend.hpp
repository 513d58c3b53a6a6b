// A window system in memory for tests: displays that appear and vanish,
// windows with state a test can read, operations that fail on demand, and a
// real main thread with a queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "framework/app/backend.hpp"

namespace tarvo::framework {

class HeadlessBackend : public Backend {
  public:
    enum class Op {
        Init,
        CreateWindow,
        SetTitle,
        SetDecorations,
        Maximize,
        Focus,
        Close,
        Monitors,
        WindowMonitor,
        OuterPosition,
        NativeWindow,
        SetFrame
    };

    struct Window {
        WindowDeclaration declaration;
        WindowRun run;
        std::string title;
        bool decorations = true;
        bool maximized = false;
        bool fullscreen = false;
        bool visible = true;
        int focus_requests = 0;
        PixelRect rect;
        std::optional<ScreenFrame> frame;  // last frame given by set_frame
        bool devtools_open = false;
        std::optional<MenuTree> menu;  // the menu bar
        MenuActivated menu_activated;
        std::vector<MenuTree> popups;           // every menu popped up, in order
        MenuActivated popup_activated;          // of the last one
        std::vector<std::string> page_scripts;  // run by run_page_script, in order
    };

    HeadlessBackend();

    // ---- what a test controls (any thread) ----
    void set_monitors(std::vector<MonitorInfo> monitors);
    // Overrides the screen source; by default screens follow the monitors and
    // the main screen follows the focus as Backend::main_screen says.
    void set_screens(std::optional<ScreenFrame> main, std::vector<ScreenFrame> screens);
    // Where new windows open and whether they take the focus, as a window
    // manager decides (one that places them under the pointer, say); by
    // default on the first display, focused when they ask for it.
    void place_new_windows_on(std::size_t display, bool focus = true);
    void fail(Op op, PlatformError error);
    void succeed(Op op);
    // Delays every main-thread task by this long (a busy main thread).
    void set_task_delay(std::chrono::milliseconds delay);
    // The user closes a window (destroyed through the normal path), unless
    // its declaration keeps it open.
    void user_close(const std::string& label);
    void set_cursor(PixelPosition at);
    // The user chooses a menu entry: from the menu bar, or from the last popup.
    void choose_menu_entry(const std::string& label, std::uint64_t uid, bool checked,
                           bool from_popup = false);

    // ---- what a test reads (any thread) ----
    std::optional<Window> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    int windows_created() const;
    BackendHost* host() const { return host_; }
    // Work queued for the main thread and not yet started.
    std::size_t queued() const;
    // Waits until the main thread has run everything queued so far; returns
    // at once when the loop has ended.
    void drain();

    // ---- Backend ----
    std::string app_origin() const override { return "tarvo://localhost"; }
    std::expected<void, PlatformError> init(BackendHost* host) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void post(std::function<void()> work) override;
    bool is_main_thread() const override;
    std::expected<void, PlatformError> create_window(const WindowDeclaration& desc,
                                                     const WindowRun& run) override;
    std::expected<void, PlatformError> set_title(const std::string& label,
                                                 const std::string& title) override;
    std::expected<void, PlatformError> set_decorations(const std::string& label, bool on) override;
    std::expected<void, PlatformError> maximize(const std::string& label) override;
    std::expected<void, PlatformError> focus(const std::string& label) override;
    std::expected<void, PlatformError> close(const std::string& label) override;
    std::expected<std::vector<MonitorInfo>, PlatformError> monitors() override;
    std::expected<std::optional<MonitorInfo>, PlatformError> window_monitor(
        const std::string& label) override;
    std::expected<PixelPosition, PlatformError> outer_position(const std::string& label) override;
    std::expected<NativeWindow, PlatformError> native_window(const std::string& label) override;
    std::optional<ScreenFrame> main_screen(NativeWindow placing) override;
    std::vector<ScreenFrame> screens() override;
    std::expected<void, PlatformError> set_frame(NativeWindow window,
                                                 const ScreenFrame& frame) override;
    std::expected<WindowFacts, PlatformError> window_facts(const std::string& label) override;
    std::expected<void, PlatformError> toggle_maximize(const std::string& label) override;
    std::expected<PixelPosition, PlatformError> cursor_position() override;
    std::expected<std::optional<MonitorInfo>, PlatformError> primary_monitor() override;
    std::expected<PixelRect, PlatformError> webview_bounds(const std::string& label) override;
    std::expected<void, PlatformError> toggle_devtools(const std::string& label) override;
    std::expected<void, PlatformError> run_page_script(const std::string& label,
                                                       const std::string& script) override;
    std::expected<void, PlatformError> set_window_menu(const std::string& label,
                                                       std::optional<MenuTree> menu,
                                                       MenuActivated on_activate) override;
    std::expected<void, PlatformError> popup_menu(const std::string& label, MenuTree menu,
                                                  std::optional<PixelPosition> at,
                                                  MenuActivated on_activate) override;

  private:
    std::optional<PlatformError> failure(Op op) const;
    std::optional<MonitorInfo> monitor_at(PixelPosition p) const;  // lock held
    void destroy(const std::string& label);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    int exit_code_ = 0;
    std::thread::id main_thread_;
    std::chrono::milliseconds task_delay_{0};
    BackendHost* host_ = nullptr;

    std::vector<MonitorInfo> monitors_;
    std::optional<std::pair<std::optional<ScreenFrame>, std::vector<ScreenFrame>>>
        screens_override_;
    std::map<Op, PlatformError> failures_;
    std::map<std::string, Window> windows_;
    std::map<std::string, int> handles_;  // label -> native handle number
    std::vector<std::string> order_;
    std::string focused_;
    std::size_t new_window_display_ = 0;
    bool new_window_focus_ = true;
    int created_ = 0;
    PixelPosition cursor_;
};

// A display at (x, 0) of 1920x1080, named as the window system would.
MonitorInfo headless_monitor(std::string name, std::int32_t x, std::int32_t y = 0);

}  // namespace tarvo::framework
