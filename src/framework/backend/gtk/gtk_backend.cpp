// The backend's life on the main loop (init, run, quit, the work queue) and
// the windows it owns.
#include "framework/backend/gtk/gtk_backend.hpp"

#include <errno.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "framework/backend/gtk/extra_roots.inc"
#include "framework/trace/startup_trace.hpp"

namespace tarvo::framework {

std::unique_ptr<Backend> make_default_backend() {
    return std::make_unique<GtkBackend>(
        GtkBackendOptions{std::string(gtk::BUILD_EXTRA_ROOT_CERTS_PEM), TARVO_EARLY_ORIGIN});
}

GtkBackend::GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

GtkBackend::WindowRecord::~WindowRecord() {
    if (window) g_signal_handlers_disconnect_by_data(window.get(), this);
    if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
}

GtkBackend::~GtkBackend() {
    tearing_down_ = true;
    queue_->close();
    auto records = std::move(windows_);
    windows_.clear();
    for (auto& [label, record] : records) {
        auto window = record->window;
        record.reset();  // its handlers go first: the host is being destroyed with us
        gtk_widget_destroy(GTK_WIDGET(window.get()));
    }
    replies_.reset();
    context_.reset();
}

std::expected<void, PlatformError> GtkBackend::init(BackendHost* host) {
    if (context_)
        return std::unexpected(PlatformError::runtime("the window system is already initialised"));
    // Without an argv GTK names nothing; the window class and the website
    // data folder take the program's name.
    if (!g_get_prgname()) g_set_prgname(program_invocation_short_name);
    gtk::connect_session_bus_early();
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(
            PlatformError::runtime("failed to initialize GTK: cannot open the display"));
    trace::mark("gtk-ready");
    if (!options_.extra_root_certs_pem.empty()) {
        extra_roots_ = gtk::ExtraRoots::parse(options_.extra_root_certs_pem);
        // A build that asked for extra roots and got none must not start as
        // if it trusted them.
        if (!extra_roots_)
            return std::unexpected(
                PlatformError::runtime("the extra root certificates hold no certificate"));
        check_extra_roots_early();
    }
    host_ = host;
    loop_ = gtk::MainLoopRef::adopt(g_main_loop_new(nullptr, FALSE));
    // Website data lives in the program's normal profile, as in a browser.
    context_ = gtk::GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
    const std::string origin = app_origin();
    const std::string scheme = origin.substr(0, origin.find(':'));
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                           &GtkBackend::on_scheme_request, this, nullptr);
#ifdef TARVO_STARTUP_TRACE
    g_signal_connect(
        context_.get(), "initialize-web-extensions",
        G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace::mark("web-process-launch"); }),
        nullptr);
#endif
    return {};
}

int GtkBackend::run(std::function<void()> on_ready) {
    queue_->set_main_thread(std::this_thread::get_id());
    bool skip;
    {
        std::lock_guard lock(quit_mutex_);
        skip = quit_requested_ || !loop_;
    }
    if (!skip) {
        struct Ready {
            std::function<void()> work;
            guint source = 0;
        } ready{std::move(on_ready)};
        // Ahead of the work queue: posts made while plugins started wait for the app.
        ready.source = g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer raw) -> gboolean {
                auto* r = static_cast<Ready*>(raw);
                r->source = 0;
                if (r->work) r->work();
                return G_SOURCE_REMOVE;
            },
            &ready, nullptr);
        g_main_loop_run(loop_.get());
        if (ready.source != 0) g_source_remove(ready.source);
    }
    queue_->set_main_thread(std::thread::id{});
    // Dropped work destroys its promises here, so waiting queries learn the
    // loop is gone instead of waiting forever.
    queue_->close();
    std::lock_guard lock(quit_mutex_);
    return exit_code_;
}

void GtkBackend::quit(int code) {
    {
        std::lock_guard lock(quit_mutex_);
        if (quit_requested_) return;
        quit_requested_ = true;
        exit_code_ = code;
    }
    if (!loop_) return;
    // A quit before the loop runs would be forgotten when it starts; a
    // source waits for the loop instead. g_idle_add is safe from any thread.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

void GtkBackend::post(std::function<void()> work) { queue_->post(std::move(work)); }

bool GtkBackend::is_main_thread() const { return queue_->on_main_thread(); }

// ---- windows ----

GtkBackend::WindowRecord* GtkBackend::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkBackend::WindowRecord* GtkBackend::find_view(WebKitWebView* view) const {
    for (const auto& [label, record] : windows_)
        if (record->view.get() == view) return record.get();
    return nullptr;
}

GtkBackend::WindowRecord* GtkBackend::find_window(GtkWindow* window) const {
    for (const auto& [label, record] : windows_)
        if (record->window.get() == window) return record.get();
    return nullptr;
}

namespace {

gtk::GObjectRef<GdkPixbuf> icon_pixbuf(const RgbaIcon& icon) {
    // Copied: the window keeps its icon whatever happens to the caller's pixels.
    auto bytes = gtk::BytesRef::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return gtk::GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

// Focus requests carry a real server timestamp: window managers ignore
// activation requests that come without one.
void present(GtkWindow* window) {
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && GDK_IS_X11_WINDOW(gdk))
        timestamp = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(window, timestamp);
}

}  // namespace

std::expected<void, PlatformError> GtkBackend::create_window(const WindowDeclaration& desc,
                                                             const WindowRun& run) {
    if (!context_)
        return std::unexpected(
            PlatformError::create_window("the window system is not initialised"));
    if (windows_.contains(desc.label))
        return std::unexpected(PlatformError::label_taken(desc.label));
    if (run.start_url.empty())
        return std::unexpected(PlatformError{PlatformError::Kind::InvalidUrl, {}});
    if (run.icon && !run.icon->valid())
        return std::unexpected(PlatformError::invalid_icon("size does not match its pixels"));

    auto record = std::make_unique<WindowRecord>();
    record->backend = this;
    record->label = desc.label;
    // GTK owns a toplevel itself; the record holds a reference of its own.
    record->window =
        gtk::GObjectRef<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = record->window.get();

    gtk_window_set_title(window, desc.title.c_str());
    gtk::apply_declaration(window, desc);
    if (run.icon) {
        if (auto pixbuf = icon_pixbuf(*run.icon)) gtk_window_set_icon(window, pixbuf.get());
    }

    auto view = make_web_view(*record, desc, run);
    // A column, so a menu bar can go above the web view later.
    record->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(record->column), GTK_WIDGET(view.get()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), record->column);
    if (desc.zoom_hotkeys_enabled)
        g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkBackend::on_zoom_key),
                         record.get());
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), record.get());
    record->closable = desc.closable;
    record->maximizable = desc.maximizable;
    record->minimizable = desc.minimizable;
    record->maximize_requested = desc.maximized;
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), record.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state),
                     record.get());

    WindowRecord* made = record.get();
    windows_.emplace(desc.label, std::move(record));
    webkit_web_view_load_uri(made->view.get(), run.start_url.c_str());
    trace::mark("load-requested", run.start_url);
    open_connection_early(made->view.get());

    if (desc.visible) {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (desc.focus && desc.focusable) present(window);
    } else {
        // Realised though hidden, so the window has a native handle at once.
        gtk_widget_show(GTK_WIDGET(view.get()));
        gtk_widget_show(made->column);
        gtk_widget_realize(GTK_WIDGET(window));
    }
    return {};
}

void GtkBackend::on_destroy(GtkWidget*, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    record->backend->window_destroyed(record);
}

// A close from the user or the window manager (its close button, Alt+F4)
// reaches the window as a delete event; so does the program's own close.
gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
    const auto* record = static_cast<WindowRecord*>(raw);
    return !record->closable && !record->close_requested;  // TRUE keeps the window
}

gboolean GtkBackend::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    GtkWindow* window = GTK_WINDOW(widget);
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) &&
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
        if (record->maximize_requested)
            record->maximize_requested = false;
        else if (!record->maximizable)
            gtk_window_unmaximize(window);
    }
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) && !record->minimizable)
        gtk_window_deiconify(window);
    return FALSE;
}

void GtkBackend::window_destroyed(WindowRecord* record) {
    const std::string label = record->label;
    if (replies_) replies_->release_window(label);
    auto node = windows_.extract(label);
    node = {};
    if (!tearing_down_ && host_) host_->on_window_destroyed(label);
}

std::expected<void, PlatformError> GtkBackend::set_title(const std::string& label,
                                                         const std::string& title) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    gtk_window_set_title(record->window.get(), title.c_str());
    return {};
}

std::expected<void, PlatformError> GtkBackend::set_decorations(const std::string& label, bool on) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    gtk_window_set_decorated(record->window.get(), on);
    return {};
}

std::expected<void, PlatformError> GtkBackend::maximize(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    if (!gtk_window_is_maximized(record->window.get())) record->maximize_requested = true;
    gtk_window_maximize(record->window.get());
    return {};
}

std::expected<void, PlatformError> GtkBackend::focus(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    present(record->window.get());
    return {};
}

std::expected<void, PlatformError> GtkBackend::close(const std::string& label) {
    auto* record = find(label);
    if (!record) return std::unexpected(PlatformError::window_not_found());
    // An open popup of the window holds a grab, under which GTK ignores the
    // close request; it goes first.
    if (record->popup) gtk_menu_popdown(record->popup.get());
    // As if the user closed it: delete-event, then destroy, then the host is
    // told; a window the user may not close still goes.
    record->close_requested = true;
    gtk_window_close(record->window.get());
    return {};
}

std::expected<NativeWindow, PlatformError> GtkBackend::native_window(const std::string& label) {
    auto* record = find(label);
    if (!record || !gtk_widget_get_realized(GTK_WIDGET(record->window.get())))
        return std::unexpected(PlatformError::raw_handle_unavailable());
    return NativeWindow{record->window.get()};
}

}  // namespace tarvo::framework
