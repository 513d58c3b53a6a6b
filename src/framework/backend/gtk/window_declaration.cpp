// What a window's declaration asks of the native window before it is shown:
// size limits, place, states, window-manager functions and hints.
#include <cmath>

#include "framework/app/initial_frame.hpp"
#include "framework/backend/gtk/gtk_backend.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tarvo::framework::gtk {

namespace {

// Set once the window has its native window: GTK computes these itself while
// realising it, and would overwrite anything set before.
struct RealizeHints {
    int functions_off = 0;  // GdkWMFunction bits the window manager must not offer
    bool shadow = true;
};

void on_realize(GtkWidget* widget, gpointer raw) {
    const auto* hints = static_cast<const RealizeHints*>(raw);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    // Written as the list of what stays: window managers read that form
    // alike, while some ignore the "all but these" form.
    if (hints->functions_off != 0) {
        const int all = GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_MAXIMIZE |
                        GDK_FUNC_CLOSE;
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(all & ~hints->functions_off));
    }
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_WINDOW(gdk)) return;
    if (!hints->shadow) {
        // Compositors that draw window shadows read this hint; without a
        // compositor there is no shadow to take away.
        const gulong none = 0;
        gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(&none), 1);
    }
#endif
}

// The work area of the monitor the window opens on: the one holding its
// requested place, else the primary one.
PixelRect work_area_for(GtkWindow* window, const WindowDeclaration& desc) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (desc.x && desc.y)
        monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(std::lround(*desc.x)),
                                                   static_cast<int>(std::lround(*desc.y)));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 1920, 1080};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return {{area.x, area.y},
            {static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height)}};
}

int logical(std::optional<double> value, int fallback) {
    return value ? static_cast<int>(std::lround(*value)) : fallback;
}

}  // namespace

void apply_declaration(GtkWindow* window, const WindowDeclaration& desc) {
    const auto frame = initial_frame(desc, work_area_for(window, desc));
    // The declared size is the content area, inside the window manager's frame.
    gtk_window_set_default_size(window, static_cast<int>(frame.size.width),
                                static_cast<int>(frame.size.height));
    if (desc.min_width || desc.min_height || desc.max_width || desc.max_height) {
        GdkGeometry hints{};
        int mask = 0;
        if (desc.min_width || desc.min_height) {
            // -1 leaves that side to the content's own minimum.
            hints.min_width = logical(desc.min_width, -1);
            hints.min_height = logical(desc.min_height, -1);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (desc.max_width || desc.max_height) {
            hints.max_width = logical(desc.max_width, G_MAXSHORT);
            hints.max_height = logical(desc.max_height, G_MAXSHORT);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    // Moved before it is shown, the window asks the window manager for this
    // place rather than letting it choose.
    if (frame.position) gtk_window_move(window, frame.position->x, frame.position->y);

    gtk_window_set_decorated(window, desc.decorations);
    gtk_window_set_resizable(window, desc.resizable);
    gtk_window_set_deletable(window, desc.closable);
    // A window that cannot take the focus does not take it when shown either.
    if (!desc.focus || !desc.focusable) gtk_window_set_focus_on_map(window, FALSE);
    if (!desc.focusable) gtk_window_set_accept_focus(window, FALSE);
    if (desc.maximized) gtk_window_maximize(window);
    if (desc.fullscreen) gtk_window_fullscreen(window);
    if (desc.always_on_top) gtk_window_set_keep_above(window, TRUE);
    if (desc.always_on_bottom) gtk_window_set_keep_below(window, TRUE);
    if (desc.visible_on_all_workspaces) gtk_window_stick(window);
    if (desc.skip_taskbar) gtk_window_set_skip_taskbar_hint(window, TRUE);
    if (desc.transparent) {
        // An RGBA visual lets what is behind show through where the page is transparent.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    if (desc.theme) {
        // GTK keeps the dark variant per screen, not per window: the last
        // window that names a theme sets it for the application.
        g_object_set(gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window))),
                     "gtk-application-prefer-dark-theme", *desc.theme == WindowTheme::Dark,
                     nullptr);
    }

    auto* hints = new RealizeHints{0, desc.shadow};
    if (!desc.maximizable) hints->functions_off |= GDK_FUNC_MAXIMIZE;
    if (!desc.minimizable) hints->functions_off |= GDK_FUNC_MINIMIZE;
    if (!desc.closable) hints->functions_off |= GDK_FUNC_CLOSE;
    g_signal_connect_data(
        window, "realize", G_CALLBACK(&on_realize), hints,
        [](gpointer raw, GClosure*) { delete static_cast<RealizeHints*>(raw); }, G_CONNECT_AFTER);
}

}  // namespace tarvo::framework::gtk
