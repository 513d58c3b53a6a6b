// Giving a window a screen's whole frame, and waiting until the window
// system has carried it out.
//
// On X11 a move or resize is only a request: the server and the window
// manager act on it later, and a position query right after it still sees
// the old place. The placement reports where the window is right after
// setting its frame, so setting the frame waits, within a bound, until the
// server reports the new geometry, running main-loop iterations meanwhile.
// The work queue's own source is never dispatched inside that wait (see
// MainQueue), so queued work still runs strictly in order.
#include <algorithm>
#include <cmath>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

constexpr gint64 CONFIRM_BOUND_US = 500'000;
constexpr guint WAKE_TICK_MS = 10;

bool frame_matches(GtkWindow* window, const GdkRectangle& target) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return false;
    GdkRectangle now;
    gdk_window_get_frame_extents(gdk, &now);
    return now.x == target.x && now.y == target.y && now.width == target.width &&
           now.height == target.height;
}

}  // namespace

std::expected<void, PlatformError> GtkBackend::set_frame(NativeWindow native,
                                                         const ScreenFrame& frame) {
    if (!is_main_thread()) return std::unexpected(PlatformError::failed_to_receive_message());
    WindowRecord* record = find_window(static_cast<GtkWindow*>(native.handle));
    if (!record) return std::unexpected(PlatformError::invalid_window_handle());
    auto window = record->window;  // kept alive through the wait, whatever closes it
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.get()));
    if (!gdk) return std::unexpected(PlatformError::raw_handle_unavailable());

    const GdkRectangle target{
        static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
        static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height))};
    // The frame is the outer rectangle, title bar and borders included, as
    // the window manager draws it; the content gets what the frame leaves.
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);
    const int border_w = std::max(0, outer.width - gdk_window_get_width(gdk));
    const int border_h = std::max(0, outer.height - gdk_window_get_height(gdk));
    gtk_window_move(window.get(), target.x, target.y);
    gtk_window_resize(window.get(), std::max(1, target.width - border_w),
                      std::max(1, target.height - border_h));

    // An unmapped window gets no answer from the window manager.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window.get()))) return {};
    const gint64 deadline = g_get_monotonic_time() + CONFIRM_BOUND_US;
    // Wakes the loop even when no event comes, so the bound holds.
    const guint tick = g_timeout_add(
        WAKE_TICK_MS, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (find_window(window.get()) && !frame_matches(window.get(), target) &&
           g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Refused or still pending at the bound: the request stands, as a
    // constrained frame does elsewhere; where the window is can be asked.
    return {};
}

}  // namespace tarvo::framework
