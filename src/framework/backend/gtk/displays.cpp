// Displays as GDK reports them, in physical pixels, and the screen source of
// the customer-screen placement.
//
// While the X server reconfigures its outputs GDK can briefly report no
// monitor at all. That is passed on as it is: callers treat too few displays
// as "no secondary display", which is the truth of that moment.
#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    MonitorInfo info;
    // On X11, GTK 3 fills the model with the RandR output name ("DUMMY1",
    // "HDMI-1"): the name xrandr and the window manager use for the display.
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.size = {static_cast<std::uint32_t>(geometry.width * scale),
                 static_cast<std::uint32_t>(geometry.height * scale)};
    info.position = {geometry.x * scale, geometry.y * scale};
    info.work_area = {{work.x * scale, work.y * scale},
                      {static_cast<std::uint32_t>(work.width * scale),
                       static_cast<std::uint32_t>(work.height * scale)}};
    info.scale_factor = scale;
    return info;
}

ScreenFrame screen_frame(GdkMonitor* monitor) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    return {double(geometry.x), double(geometry.y), double(geometry.width),
            double(geometry.height)};
}

GdkDisplay* display() { return gdk_display_get_default(); }

}  // namespace

std::expected<std::vector<MonitorInfo>, PlatformError> GtkBackend::monitors() {
    GdkDisplay* d = display();
    if (!d) return std::unexpected(PlatformError::runtime("no display"));
    std::vector<MonitorInfo> out;
    const int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(monitor_info(m));
    }
    return out;
}

std::expected<std::optional<MonitorInfo>, PlatformError> GtkBackend::window_monitor(
    const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window.get()));
    if (!gdk) return std::optional<MonitorInfo>{};
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!m) return std::optional<MonitorInfo>{};
    return std::optional<MonitorInfo>{monitor_info(m)};
}

std::expected<PixelPosition, PlatformError> GtkBackend::outer_position(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GtkWidget* widget = GTK_WIDGET(record->window.get());
    const int scale = gtk_widget_get_scale_factor(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        // Asked of the X server, so it is where the frame is now, not where
        // GTK last heard it was.
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return PixelPosition{frame.x * scale, frame.y * scale};
    }
    int x = 0, y = 0;
    gtk_window_get_position(record->window.get(), &x, &y);
    return PixelPosition{x * scale, y * scale};
}

std::expected<std::optional<MonitorInfo>, PlatformError> GtkBackend::primary_monitor() {
    GdkDisplay* d = display();
    if (!d) return std::unexpected(PlatformError::runtime("no display"));
    if (GdkMonitor* m = gdk_display_get_primary_monitor(d))
        return std::optional<MonitorInfo>{monitor_info(m)};
    return std::optional<MonitorInfo>{};
}

std::expected<PixelPosition, PlatformError> GtkBackend::cursor_position() {
    GdkDisplay* d = display();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(PlatformError::runtime("no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
    return PixelPosition{x * scale, y * scale};
}

std::optional<ScreenFrame> GtkBackend::main_screen(NativeWindow placing) {
    GdkDisplay* d = display();
    if (!d) return std::nullopt;
    GdkMonitor* other = nullptr;
    for (const auto& [label, record] : windows_) {
        GtkWindow* window = record->window.get();
        if (window == placing.handle || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(d, gdk) : nullptr;
        if (!m) continue;
        if (gtk_window_is_active(window)) return screen_frame(m);
        if (!other) other = m;
    }
    if (other) return screen_frame(other);
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(d)) return screen_frame(primary);
    return std::nullopt;
}

std::vector<ScreenFrame> GtkBackend::screens() {
    std::vector<ScreenFrame> out;
    GdkDisplay* d = display();
    if (!d) return out;
    const int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(screen_frame(m));
    }
    return out;
}

}  // namespace tarvo::framework
