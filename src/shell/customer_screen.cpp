/*
 * Keeps a second web window on the customer-screen page in step with the connected displays. A
 * repeating coroutine runs the sync check. The check closes the window when fewer than two
 * monitors remain, leaves an existing one alone, and otherwise builds the address, opens the
 * window and spawns the placement coroutine. Placement sleeps briefly, posts the native frame
 * change to the main thread, then logs and focuses without waiting for that post. The window is
 * found by its label on every check, so nothing is kept between checks.
 */
#include "shell/customer_screen.hpp"

#include <string>

#include "framework/runtime/runtime.hpp"
#include "framework/url.hpp"
#include "shell/platform.hpp"
#include "shell/shell_log.hpp"

namespace tarvo::shell {

using namespace framework;

namespace {

// The display named in the log: the first whose position differs from the
// main window's display, else the first. It only serves the record.
const MonitorInfo& reported_display(const std::vector<MonitorInfo>& monitors,
                                    const std::optional<MonitorInfo>& current) {
    // Without the main window's monitor, no comparison is possible and the first display is named;
    // front() needs a non-empty list, and the caller only gets here with two or more.
    if (current) {
        for (const auto& m : monitors)
            if (m.position.x != current->position.x || m.position.y != current->position.y)
                return m;
    }
    return monitors.front();
}

}  // namespace

void sync_customer_screen_window(const ApplicationHandle& app) {
    auto main = find_window(app, "main");
    if (!main) return;

    auto monitors = list_monitors(*main);
    if (!monitors) {
        shell_log(LogSeverity::Error, log_line::ENUMERATE_MONITORS_FAILED, [&] {
            return "failed to enumerate monitors: " + format_debug(monitors.error());
        });
        return;
    }

    // Looked up by label on every tick: the label is the only link between checks, so a window
    // opened below is found again next time.
    auto existing = find_window(app, CUSTOMER_SCREEN_LABEL);
    // Fewer than two displays, an empty list included, means no customer screen; a failed close is
    // ignored and the next tick asks again.
    if (monitors->size() < 2) {
        if (existing) (void)request_window_close(*existing);
        return;
    }
    if (existing) return;

    auto current = window_monitor(*main);
    // A failed monitor query and an unknown monitor both become nullopt here.
    const auto& reported = reported_display(*monitors, current ? *current : std::nullopt);
    shell_log(LogSeverity::Info, log_line::SECOND_DISPLAY_DETECTED, [&] {
        return "second display detected; opening customer screen on " +
               debug_optional_text(reported.name);
    });

    // Same shape as the page command's reply, e.g. ORIGIN/device/screen/customer/index?d=2.
    std::string address(CUSTOMER_SCREEN_URL);
    address += '?';
    address += PLATFORM_QUERY;
    auto url = parse_absolute_url(address);
    if (!url) {
        shell_log(LogSeverity::Error, log_line::INVALID_CUSTOMER_SCREEN_URL, [&] {
            return "invalid customer screen url: " + std::string(url_parse_error_name(url.error()));
        });
        return;
    }

    auto window = open_web_window(app, CUSTOMER_SCREEN_LABEL, WindowUrl::external(*url),
                                  CUSTOMER_SCREEN_TITLE,
                                  /*maximized=*/false, /*visible=*/true);
    if (!window) {
        shell_log(LogSeverity::Error, log_line::OPEN_CUSTOMER_SCREEN_FAILED, [&] {
            return "failed to open customer screen window: " + format_debug(window.error());
        });
        return;
    }
    // Detached, so the check returns at once while the placement waits its own delay.
    spawn_detached(position_customer_screen(*window));
}

asio::awaitable<void> customer_screen_sync_loop(ApplicationHandle app) {
    auto timer = interval_timer(CUSTOMER_SCREEN_SYNC_INTERVAL);
    while (true) {
        co_await timer.next_tick();
        sync_customer_screen_window(app);
    }
}

asio::awaitable<void> position_customer_screen(WebWindow window) {
    co_await sleep_for(CUSTOMER_SCREEN_PLACEMENT_DELAY);

    (void)post_to_main_thread(window.app(), [placed = window] {
        if (auto done = place_window_on_secondary_screen_macos(placed); !done) {
            shell_log(LogSeverity::Error, log_line::NATIVE_PLACEMENT_FAILED, [&] {
                return "native macOS placement failed: " + format_debug(done.error());
            });
        }
    });

    auto position = window_outer_position(window);
    auto monitor = window_monitor(window);
    // Logged only when both the position and a monitor are known; the focus follows either way.
    if (position && monitor && *monitor) {
        shell_log(LogSeverity::Info, log_line::CUSTOMER_SCREEN_PLACED, [&] {
            return "customer screen placed at " + debug_position(*position) + " on monitor " +
                   debug_optional_text((*monitor)->name);
        });
    }
    (void)focus_window(window);
}

std::expected<void, PlatformError> place_window_on_secondary_screen_macos(const WebWindow& window) {
    auto native = native_window_of(window);
    if (!native) return std::unexpected(native.error());
    // A window without a native handle and a call from another thread are both reported as
    // failed_to_receive_message.
    if (!native->handle) return std::unexpected(PlatformError::failed_to_receive_message());
    auto app = window.app();
    if (!app.on_main_thread()) return std::unexpected(PlatformError::failed_to_receive_message());

    auto& screens_source = app.screen_source();
    const auto main_frame = screens_source.main_screen(*native);
    const auto screens = screens_source.screens();
    // An empty screen list and a list holding only the main screen both log a warning and return
    // success, so the caller logs no failure.
    if (screens.empty()) {
        shell_log(LogSeverity::Warn, log_line::NO_SECONDARY_SCREEN,
                  [] { return std::string("no secondary NSScreen found"); });
        return {};
    }
    const ScreenFrame* target = nullptr;
    // With no main-screen frame known, the first screen is taken even if it is the main one.
    if (!main_frame) {
        target = &screens.front();
    } else {
        // Screens are compared by frame: with main {0,0,1920,1080} and screens
        // [{0,0,1920,1080},{1920,0,1280,1024}], the second is picked.
        for (const auto& frame : screens) {
            if (frame != *main_frame) {
                target = &frame;
                break;
            }
        }
    }
    if (!target) {
        shell_log(LogSeverity::Warn, log_line::NO_SECONDARY_SCREEN,
                  [] { return std::string("no secondary NSScreen found"); });
        return {};
    }
    // Returns set_frame's own result, so its failure reaches the logging closure in
    // position_customer_screen.
    return screens_source.set_frame(*native, *target);
}

}  // namespace tarvo::shell
