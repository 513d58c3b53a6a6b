// Start-up work done ahead of need, so that what the first page waits for is
// ready or under way when it asks: the session bus connection, and the
// connection to the origin the first page hands the window over to.
#include <string>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

std::string html_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void release_when_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Not inside the view's own signal: released from the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer v) -> gboolean { g_object_unref(v); return G_SOURCE_REMOVE; },
                    view, nullptr);
}

}  // namespace

namespace gtk {

// WebKit asks the session bus for the accessibility bus on the main thread
// while it starts the first web process, and waits for it there. Where no bus
// address is given, finding (or launching) the bus takes tens of
// milliseconds; connected on a thread of its own while GTK and the first
// window are made, the connection is ready when WebKit asks. The process
// keeps it, as WebKit would.
void connect_session_bus_early() {
    // Without a thread WebKit connects when it asks, as it always could.
    GThread* thread = g_thread_try_new(
        "session-bus",
        [](gpointer) -> gpointer {
            (void)g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            return nullptr;
        },
        nullptr, nullptr);
    if (thread) g_thread_unref(thread);
}

}  // namespace gtk

void GtkBackend::check_extra_roots_early() {
    struct Check {
        gtk::ExtraRoots roots;
        std::shared_ptr<std::atomic<bool>> trusted;
    };
    auto* check = new Check{*extra_roots_, system_trusts_extra_roots_};
    GThread* thread = g_thread_try_new(
        "extra-roots",
        [](gpointer raw) -> gpointer {
            std::unique_ptr<Check> check(static_cast<Check*>(raw));
            check->trusted->store(check->roots.trusted_by_system());
            return nullptr;
        },
        check, nullptr);
    if (thread) {
        g_thread_unref(thread);
    } else {
        delete check;
    }
}

void GtkBackend::open_connection_early(WebKitWebView* first) {
    // A view that keeps nothing has connections of its own, which no page here would take.
    if (options_.early_origin.empty() || early_connection_opened_ || webkit_web_view_is_ephemeral(first)) return;
    // Where the extra roots are not (or not yet known to be) trusted by the
    // system, the platform's certificate fails the network process's checks
    // and the page's load is retried once it is allowed. An early connection
    // would only fail, and a retry could be handed a connection whose
    // handshake began before the certificate was allowed and fail for good.
    if (extra_roots_ && !system_trusts_extra_roots_->load()) return;
    early_connection_opened_ = true;
    // A page of its own that only asks for connections, in the first view's
    // web process: it runs while that view's page loads, makes no request,
    // shows nowhere and is gone once its own load is done. The network
    // process keeps the connections for the next requests to the origin: two,
    // as a browser opens them, so that the page's first requests while its
    // document still comes in (or after a server closed the document's
    // connection) find one ready as well; the second is the kind that
    // anonymous (crossorigin) requests take.
    auto settings = gtk::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), FALSE);
    auto content = gtk::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings",
                                                                settings.get(), "user-content-manager", content.get(),
                                                                nullptr)));
    g_signal_connect(view, "load-changed", G_CALLBACK(&release_when_loaded), nullptr);
    const std::string origin = html_attribute(options_.early_origin);
    const std::string page = "<link rel=\"preconnect\" href=\"" + origin + "\"><link rel=\"preconnect\" href=\"" +
                             origin + "\" crossorigin>";
    webkit_web_view_load_html(view, page.c_str(), "about:blank");
}

}  // namespace tarvo::framework
