// What the framework's page commands read of a window and its web view, and
// the few things they do to them besides the shell's operations.
#include <cctype>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

// Dark either by the application-wide dark preference or, failing that, by "dark" anywhere in the
// theme name in any case; a widget with no settings counts as light.
bool dark_theme(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // g_object_get hands back a string copy the caller owns; holding it here, before the early
    // return, covers both exits.
    gtk::GCharPtr owned(theme);
    if (prefer_dark) return true;
    // Themes name their dark variants so ("Adwaita-dark", "Yaru-Dark").
    std::string name = theme ? theme : "";
    // Going through unsigned char keeps std::tolower defined for bytes above 127; "Yaru-Dark"
    // becomes "yaru-dark" and matches.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("dark") != std::string::npos;
}

}  // namespace

// Sizes and positions come out in device pixels: GDK's logical values times the widget's integer
// scale factor. A realised window reports the window system's state and frame; before that, GTK's
// own remembered position and size stand in. An unknown label gives window_not_found.
std::expected<WindowFacts, PlatformError> GtkBackend::window_facts(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GtkWindow* window = record->window.get();
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowFacts facts;
    if (const char* title = gtk_window_get_title(window)) facts.title = title;
    facts.scale_factor = scale;
    facts.decorated = gtk_window_get_decorated(window);
    facts.resizable = gtk_window_get_resizable(window);
    // X11 window managers maximise only windows that may be resized.
    facts.maximizable = facts.resizable && record->maximizable;
    facts.minimizable = record->minimizable;
    facts.closable = record->closable;
    facts.visible = gtk_widget_get_visible(widget);
    facts.enabled = gtk_widget_get_sensitive(widget);
    facts.focused = gtk_window_is_active(window);
    facts.maximized = gtk_window_is_maximized(window);
    facts.dark = dark_theme(widget);
    // States exist only once the window is realised; before that minimized, fullscreen and
    // always_on_top are left as WindowFacts starts them.
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        const GdkWindowState state = gdk_window_get_state(gdk);
        facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
        facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        facts.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        // An origin of (100, 50) at scale 2 reports (200, 100).
        facts.inner_position = {x * scale, y * scale};
        facts.inner_size = {static_cast<std::uint32_t>(gdk_window_get_width(gdk) * scale),
                            static_cast<std::uint32_t>(gdk_window_get_height(gdk) * scale)};
        // Frame extents include the window manager's title bar and borders, so outer differs from
        // inner by the decoration.
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        facts.outer_position = {frame.x * scale, frame.y * scale};
        facts.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                            static_cast<std::uint32_t>(frame.height * scale)};
    } else {
        // Unrealised, no frame is known, so inner and outer report the same rectangle.
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(window, &x, &y);
        gtk_window_get_size(window, &w, &h);
        facts.inner_position = facts.outer_position = {x * scale, y * scale};
        facts.inner_size = facts.outer_size = {static_cast<std::uint32_t>(w * scale),
                                               static_cast<std::uint32_t>(h * scale)};
    }
    return facts;
}

// A maximised window is unmaximised whatever its flags; otherwise it maximises only when GTK's
// resizable and the record's maximizable both hold, and does nothing otherwise, still returning
// success.
std::expected<void, PlatformError> GtkBackend::toggle_maximize(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GtkWindow* window = record->window.get();
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else if (gtk_window_get_resizable(window) && record->maximizable) {
        gtk_window_maximize(window);
    }
    return {};
}

// The view's corner is its own (0, 0) translated into the window's coordinates, and its allocation
// gives the size, negative sides clamped to 0: at scale 2, an offset of (0, 30) and 800x600 give
// {(0, 60), (1600, 1200)}.
std::expected<PixelRect, PlatformError> GtkBackend::webview_bounds(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    GtkWidget* view = GTK_WIDGET(record->view.get());
    const int scale = gtk_widget_get_scale_factor(view);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(record->window.get()), 0, 0, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    return PixelRect{{x * scale, y * scale},
                     {static_cast<std::uint32_t>(std::max(0, allocation.width) * scale),
                      static_cast<std::uint32_t>(std::max(0, allocation.height) * scale)}};
}

// Refused when the web view's developer extras are off; otherwise an inspector that already has
// its own web view counts as open and is closed, else it is shown.
std::expected<void, PlatformError> GtkBackend::toggle_devtools(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    WebKitWebView* view = record->view.get();
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)))
        return std::unexpected(
            PlatformError::runtime("the developer tools are turned off for this window"));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return {};
}

// The script goes to WebKit with its byte length and the call returns at once; no result, error or
// completion callback is asked for, so success only means the window exists.
std::expected<void, PlatformError> GtkBackend::run_page_script(const std::string& label,
                                                               const std::string& script) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    webkit_web_view_evaluate_javascript(record->view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

}  // namespace tarvo::framework
