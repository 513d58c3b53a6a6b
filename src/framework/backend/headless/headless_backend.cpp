/*
 * Stands in for a native backend with an in-memory model of windows, monitors and a work queue, so
 * the framework can run without a window system. Each window lives in windows_ under its label,
 * with a numeric handle in handles_ and its place in opening order in order_; a single mutex_
 * guards this shared state. run executes posted work one item at a time on the thread that calls
 * it, until quit; user_close, choose_menu_entry and drain all go through that queue. Setters such
 * as fail, set_task_delay, set_monitors and set_screens script errors, timing and screen layout,
 * and many operations check failure for their Op first.
 */
#include "framework/backend/headless/headless_backend.hpp"

#include <algorithm>
#include <future>

#include "framework/app/initial_frame.hpp"

namespace tarvo::framework {

// A 1920x1080 monitor at (x, y), at scale 1, whose work area is the whole monitor.
MonitorInfo headless_monitor(std::string name, std::int32_t x, std::int32_t y) {
    MonitorInfo m;
    m.name = std::move(name);
    m.size = {1920, 1080};
    m.position = {x, y};
    m.work_area = {{x, y}, {1920, 1080}};
    m.scale_factor = 1.0;
    return m;
}

// The default layout is a single monitor at the origin.
HeadlessBackend::HeadlessBackend() { monitors_.push_back(headless_monitor("HEADLESS0", 0)); }

void HeadlessBackend::set_monitors(std::vector<MonitorInfo> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

// Once set, the override replaces what main_screen and screens would work out, a main of nullopt
// included; placing new windows and window_monitor still use monitors_.
void HeadlessBackend::set_screens(std::optional<ScreenFrame> main,
                                  std::vector<ScreenFrame> screens) {
    std::lock_guard lock(mutex_);
    screens_override_ = std::make_pair(main, std::move(screens));
}

// display is an index into monitors_, clamped to the last monitor when a window is created; focus
// false keeps new windows from taking the focus even when they ask for it.
void HeadlessBackend::place_new_windows_on(std::size_t display, bool focus) {
    std::lock_guard lock(mutex_);
    new_window_display_ = display;
    new_window_focus_ = focus;
}

// Every later call that checks this Op fails with this error until succeed; a second fail for the
// same Op replaces the error.
void HeadlessBackend::fail(Op op, PlatformError error) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(op, std::move(error));
}

void HeadlessBackend::succeed(Op op) {
    std::lock_guard lock(mutex_);
    failures_.erase(op);
}

// Read again for each item run takes, so a change applies from the next item on.
void HeadlessBackend::set_task_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    task_delay_ = delay;
}

// Returns a copy, usable after the lock is released.
std::optional<PlatformError> HeadlessBackend::failure(Op op) const {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find(op); it != failures_.end()) return it->second;
    return std::nullopt;
}

// Queued like a native close event, and ignored for a window declared not closable; a label that
// is already gone reaches destroy, which then does nothing.
void HeadlessBackend::user_close(const std::string& label) {
    post([this, label] {
        bool closable = true;
        {
            std::lock_guard lock(mutex_);
            if (auto it = windows_.find(label); it != windows_.end())
                closable = it->second.declaration.closable;
        }
        if (closable) destroy(label);
    });
}

// A copy of the record, so the caller can read it without holding the lock.
std::optional<HeadlessBackend::Window> HeadlessBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) return it->second;
    return std::nullopt;
}

// Opening order, with closed windows already removed.
std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    return order_;
}

// Counts every window ever created and never drops on close; each count also serves as that
// window's handle.
int HeadlessBackend::windows_created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::size_t HeadlessBackend::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// Blocks until everything posted before it has run, by queueing a promise behind it. On the loop's
// own thread it returns at once, since the loop could never reach that work while this waits.
void HeadlessBackend::drain() {
    if (is_main_thread()) return;
    // Owned by the queued work: dropped unrun, it breaks the promise and the
    // wait ends.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([done = std::move(done)] { done->set_value(); });
    future.wait();
}

std::expected<void, PlatformError> HeadlessBackend::init(BackendHost* host) {
    if (auto f = failure(Op::Init)) return std::unexpected(*f);
    host_ = host;
    return {};
}

// The calling thread is recorded before on_ready, so is_main_thread already holds inside it. Each
// item is taken off under the lock and run without it, so work may post, query or destroy windows.
int HeadlessBackend::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mutex_);
        main_thread_ = std::this_thread::get_id();
    }
    on_ready();
    while (true) {
        std::function<void()> work;
        std::chrono::milliseconds delay{0};
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Quit is checked before the queue, so items still queued at quit are dropped, not
            // run.
            if (quit_) break;
            work = std::move(queue_.front());
            queue_.pop_front();
            delay = task_delay_;
        }
        // The delay is slept outside the lock, so other threads can keep posting and querying
        // meanwhile.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        work();
    }
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        // After run returns no thread counts as the main thread.
        main_thread_ = {};
    }
    // Dropped work destroys its promises here, so waiting queries learn the
    // loop is gone instead of waiting forever.
    dropped.clear();
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// Only the first code is kept; later calls change nothing. Notifying wakes a loop that sleeps on
// an empty queue.
void HeadlessBackend::quit(int code) {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    quit_ = true;
    exit_code_ = code;
    wake_.notify_all();
}

// Work posted after quit is discarded here, never run.
void HeadlessBackend::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    queue_.push_back(std::move(work));
    wake_.notify_all();
}

bool HeadlessBackend::is_main_thread() const {
    std::lock_guard lock(mutex_);
    return main_thread_ == std::this_thread::get_id();
}

// failure takes the lock itself, so it is checked before this method takes it.
std::expected<void, PlatformError> HeadlessBackend::create_window(const WindowDeclaration& desc,
                                                                  const WindowRun& run) {
    if (auto f = failure(Op::CreateWindow)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    Window w;
    w.declaration = desc;
    w.run = run;
    w.title = desc.title;
    w.decorations = desc.decorations;
    w.maximized = desc.maximized;
    w.visible = desc.visible;
    // New windows open where the window manager would place them (the
    // display set by place_new_windows_on); unless asked for a place.
    const MonitorInfo* display =
        monitors_.empty() ? nullptr
                          : &monitors_[std::min(new_window_display_, monitors_.size() - 1)];
    // Used when there are no monitors at all.
    PixelRect area{{0, 0}, {1920, 1080}};
    // A monitor whose work area has zero width is laid out with its full bounds instead.
    if (display)
        area = display->work_area.size.width ? display->work_area
                                             : PixelRect{display->position, display->size};
    const auto frame = initial_frame(desc, area);
    const PixelPosition origin = display ? display->position : PixelPosition{};
    // Without a declared place the window opens 40 pixels in from the display's corner: on a
    // display at (1920, 0) it lands at (1960, 40).
    w.rect = {frame.position.value_or(PixelPosition{origin.x + 40, origin.y + 40}), frame.size};
    w.fullscreen = desc.fullscreen;
    // Fullscreen covers the whole monitor, not just its work area; with no monitors the computed
    // frame stays.
    if (desc.fullscreen && display) w.rect = {display->position, display->size};
    windows_[desc.label] = w;
    // Handles start at 1, so no window gets handle 0.
    handles_[desc.label] = ++created_;
    order_.push_back(desc.label);
    // Focus needs all three: the declaration asks for it, the window can take it, and
    // place_new_windows_on allows it.
    if (desc.focus && desc.focusable && new_window_focus_) focused_ = desc.label;
    return {};
}

// Checks the scripted failure, then takes the lock and finds the window as it; the lock stays held
// through BODY, which must return the result itself.
#define HEADLESS_WINDOW_OP(OP, LABEL, BODY)                                              \
    if (auto f = failure(OP)) return std::unexpected(*f);                                \
    std::lock_guard lock(mutex_);                                                        \
    auto it = windows_.find(LABEL);                                                      \
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found()); \
    BODY

std::expected<void, PlatformError> HeadlessBackend::set_title(const std::string& label,
                                                              const std::string& title){
    HEADLESS_WINDOW_OP(Op::SetTitle, label,
                       {
                           it->second.title = title;
                           return {};
                       })}

std::expected<void, PlatformError> HeadlessBackend::set_decorations(const std::string& label,
                                                                    bool on){
    HEADLESS_WINDOW_OP(Op::SetDecorations, label,
                       {
                           it->second.decorations = on;
                           return {};
                       })}

std::expected<void, PlatformError> HeadlessBackend::maximize(const std::string& label){
    HEADLESS_WINDOW_OP(Op::Maximize, label,
                       {
                           it->second.maximized = true;
                           return {};
                       })}

std::expected<void, PlatformError> HeadlessBackend::focus(const std::string& label){
    // Requests are counted so repeated focusing can be seen, and the focus moves even to a window
    // declared not focusable.
    HEADLESS_WINDOW_OP(Op::Focus, label,
                       {
                           ++it->second.focus_requests;
                           focused_ = label;
                           return {};
                       })}
#undef HEADLESS_WINDOW_OP

// Unlike user_close this acts at once and ignores closable. The check and destroy take the lock
// separately; destroy tolerates the window having gone in between.
std::expected<void, PlatformError> HeadlessBackend::close(const std::string& label) {
    if (auto f = failure(Op::Close)) return std::unexpected(*f);
    {
        std::lock_guard lock(mutex_);
        if (!windows_.contains(label)) return std::unexpected(PlatformError::window_not_found());
    }
    destroy(label);
    return {};
}

// Removes the window from every map and from the focus, then tells the host outside the lock. Only
// the first destroy of a label reaches the host.
void HeadlessBackend::destroy(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        if (windows_.erase(label) == 0) return;
        handles_.erase(label);
        std::erase(order_, label);
        if (focused_ == label) focused_.clear();
    }
    if (host_) host_->on_window_destroyed(label);
}

std::expected<std::vector<MonitorInfo>, PlatformError> HeadlessBackend::monitors() {
    if (auto f = failure(Op::Monitors)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    return monitors_;
}

// The first monitor whose half-open rectangle holds the point: with two 1920-wide monitors at x 0
// and 1920, x = 1920 falls on the second. Reads monitors_ unlocked; each caller here already holds
// mutex_.
std::optional<MonitorInfo> HeadlessBackend::monitor_at(PixelPosition p) const {
    for (const auto& m : monitors_) {
        if (p.x >= m.position.x && p.y >= m.position.y &&
            p.x < m.position.x + static_cast<std::int32_t>(m.size.width) &&
            p.y < m.position.y + static_cast<std::int32_t>(m.size.height))
            return m;
    }
    return std::nullopt;
}

std::expected<std::optional<MonitorInfo>, PlatformError> HeadlessBackend::window_monitor(
    const std::string& label) {
    if (auto f = failure(Op::WindowMonitor)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // Decided by the window's top-left corner alone; a corner off every monitor gives nullopt.
    return monitor_at(it->second.rect.position);
}

std::expected<PixelPosition, PlatformError> HeadlessBackend::outer_position(
    const std::string& label) {
    if (auto f = failure(Op::OuterPosition)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    return it->second.rect.position;
}

std::expected<NativeWindow, PlatformError> HeadlessBackend::native_window(
    const std::string& label) {
    if (auto f = failure(Op::NativeWindow)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    auto it = handles_.find(label);
    if (it == handles_.end()) return std::unexpected(PlatformError::raw_handle_unavailable());
    // The handle is the window's creation number carried as a pointer value; set_frame and
    // main_screen turn it back into that number.
    return NativeWindow{reinterpret_cast<void*>(static_cast<std::intptr_t>(it->second))};
}

// Prefers the focused window unless it is the one being placed; else the first visible window in
// opening order other than that one. The monitor under its top-left corner gives the frame;
// finding no window or no monitor gives nullopt.
std::optional<ScreenFrame> HeadlessBackend::main_screen(NativeWindow placing) {
    std::lock_guard lock(mutex_);
    if (screens_override_) return screens_override_->first;
    const int placing_id = static_cast<int>(reinterpret_cast<std::intptr_t>(placing.handle));
    const auto is_placing = [&](const std::string& label) {
        auto handle = handles_.find(label);
        return handle != handles_.end() && handle->second == placing_id;
    };
    std::string chosen;
    if (windows_.contains(focused_) && !is_placing(focused_)) {
        chosen = focused_;
    } else {
        for (const auto& label : order_) {
            if (is_placing(label) || !windows_.at(label).visible) continue;
            chosen = label;
            break;
        }
    }
    if (chosen.empty()) return std::nullopt;
    auto m = monitor_at(windows_.at(chosen).rect.position);
    if (!m) return std::nullopt;
    return ScreenFrame{double(m->position.x), double(m->position.y), double(m->size.width),
                       double(m->size.height)};
}

// One frame per monitor, from its full bounds rather than its work area.
std::vector<ScreenFrame> HeadlessBackend::screens() {
    std::lock_guard lock(mutex_);
    if (screens_override_) return screens_override_->second;
    std::vector<ScreenFrame> out;
    for (const auto& m : monitors_)
        out.push_back({double(m.position.x), double(m.position.y), double(m.size.width),
                       double(m.size.height)});
    return out;
}

// Finds the window by handle and applies the frame at once; coordinates are truncated toward zero,
// so x 100.7 becomes 100.
std::expected<void, PlatformError> HeadlessBackend::set_frame(NativeWindow native,
                                                              const ScreenFrame& frame) {
    if (auto f = failure(Op::SetFrame)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    const auto id = static_cast<int>(reinterpret_cast<std::intptr_t>(native.handle));
    for (auto& [label, handle] : handles_) {
        if (handle != id) continue;
        auto& w = windows_.at(label);
        w.frame = frame;
        w.rect = {
            {static_cast<std::int32_t>(frame.x), static_cast<std::int32_t>(frame.y)},
            {static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)}};
        return {};
    }
    return std::unexpected(PlatformError::invalid_window_handle());
}

// ---- for the framework's page commands ----

void HeadlessBackend::set_cursor(PixelPosition at) {
    std::lock_guard lock(mutex_);
    cursor_ = at;
}

// Queued like a native menu click. The callback is copied under the lock and called without it, so
// it may call back into the backend; a click for a closed window is dropped.
void HeadlessBackend::choose_menu_entry(const std::string& label, std::uint64_t uid, bool checked,
                                        bool from_popup) {
    post([this, label, uid, checked, from_popup] {
        MenuActivated callback;
        {
            std::lock_guard lock(mutex_);
            auto it = windows_.find(label);
            if (it == windows_.end()) return;
            callback = from_popup ? it->second.popup_activated : it->second.menu_activated;
        }
        if (callback) callback(uid, checked);
    });
}

// Checks no scripted failure; minimised, fullscreen and always-on-top stay as WindowFacts leaves
// them. Maximizable also needs resizable, as in the GTK backend.
std::expected<WindowFacts, PlatformError> HeadlessBackend::window_facts(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    const Window& w = it->second;
    WindowFacts facts;
    facts.title = w.title;
    // A frame of no width around the content, as with no window manager.
    facts.inner_position = facts.outer_position = w.rect.position;
    facts.inner_size = facts.outer_size = w.rect.size;
    facts.maximized = w.maximized;
    facts.focused = focused_ == label;
    facts.decorated = w.decorations;
    facts.resizable = w.declaration.resizable;
    facts.maximizable = w.declaration.resizable && w.declaration.maximizable;
    facts.minimizable = w.declaration.minimizable;
    facts.closable = w.declaration.closable;
    facts.visible = w.visible;
    return facts;
}

std::expected<void, PlatformError> HeadlessBackend::toggle_maximize(const std::string& label) {
    if (auto f = failure(Op::Maximize)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // A maximised window always becomes unmaximised; otherwise it maximises only when declared
    // both resizable and maximizable, and stays as it is, still returning success.
    it->second.maximized = !it->second.maximized && it->second.declaration.resizable &&
                           it->second.declaration.maximizable;
    return {};
}

// Whatever set_cursor last stored.
std::expected<PixelPosition, PlatformError> HeadlessBackend::cursor_position() {
    std::lock_guard lock(mutex_);
    return cursor_;
}

// The first monitor counts as primary; an empty list gives an empty optional, not an error.
std::expected<std::optional<MonitorInfo>, PlatformError> HeadlessBackend::primary_monitor() {
    if (auto f = failure(Op::Monitors)) return std::unexpected(*f);
    std::lock_guard lock(mutex_);
    if (monitors_.empty()) return std::optional<MonitorInfo>{};
    return std::optional<MonitorInfo>{monitors_.front()};
}

std::expected<PixelRect, PlatformError> HeadlessBackend::webview_bounds(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // The web view fills the whole content area from its top-left corner.
    return PixelRect{{0, 0}, it->second.rect.size};
}

std::expected<void, PlatformError> HeadlessBackend::toggle_devtools(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // A declaration that leaves devtools unset counts as off; otherwise only a flag flips.
    if (!it->second.declaration.devtools.value_or(false))
        return std::unexpected(
            PlatformError::runtime("the developer tools are turned off for this window"));
    it->second.devtools_open = !it->second.devtools_open;
    return {};
}

std::expected<void, PlatformError> HeadlessBackend::run_page_script(const std::string& label,
                                                                    const std::string& script) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // Scripts are only recorded, in order, for the caller to read back; nothing runs them.
    it->second.page_scripts.push_back(script);
    return {};
}

std::expected<void, PlatformError> HeadlessBackend::set_window_menu(const std::string& label,
                                                                    std::optional<MenuTree> menu,
                                                                    MenuActivated on_activate) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // No menu clears the window's menu; the callback is replaced either way.
    it->second.menu = std::move(menu);
    it->second.menu_activated = std::move(on_activate);
    return {};
}

std::expected<void, PlatformError> HeadlessBackend::popup_menu(const std::string& label,
                                                               MenuTree menu,
                                                               std::optional<PixelPosition>,
                                                               MenuActivated on_activate) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(PlatformError::window_not_found());
    // The position is ignored. Each popup is appended, but only the latest callback is kept, and
    // choose_menu_entry with from_popup calls that one.
    it->second.popups.push_back(std::move(menu));
    it->second.popup_activated = std::move(on_activate);
    return {};
}

}  // namespace tarvo::framework
