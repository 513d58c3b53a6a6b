// Start-up work done ahead of need, so that what the first page waits for is
// ready or under way when it asks: the session bus connection, and the
// connection to the origin the first page hands the window over to.
#include <string>

#include "framework/backend/gtk/gtk_backend.hpp"

namespace tarvo::framework {

namespace {

constexpr const char* REFUSED_KEY = "tarvo-early-refused";

// Every navigation of the view that only opens connections is refused before
// it makes a request; the view goes once the first is refused.
gboolean refuse_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType, gpointer) {
    webkit_policy_decision_ignore(decision);
    if (!g_object_get_data(G_OBJECT(view), REFUSED_KEY)) {
        g_object_set_data(G_OBJECT(view), REFUSED_KEY, view);
        // Not inside the view's own signal: released from the loop.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer v) -> gboolean {
                g_object_unref(v);
                return G_SOURCE_REMOVE;
            },
            view, nullptr);
    }
    return TRUE;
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
    if (options_.early_origin.empty() || early_connection_opened_ ||
        webkit_web_view_is_ephemeral(first))
        return;
    // Where the extra roots are not (or not yet known to be) trusted by the
    // system, the platform's certificate fails the network process's checks
    // and the page's load is retried once it is allowed. An early connection
    // would only fail, and a retry could be handed a connection whose
    // handshake began before the certificate was allowed and fail for good.
    if (extra_roots_ && !system_trusts_extra_roots_->load()) return;
    early_connection_opened_ = true;
    // A view of its own, related to the first, that only opens connections:
    // asked to load the origin, WebKit opens a connection for the navigation
    // at once, from here, without waiting for the web process to start and
    // ask. The navigation itself is refused before it makes a request, and
    // the view shows nowhere and is gone once it has been refused. Two loads,
    // two connections, as a browser opens them: the page's first requests
    // while its document still comes in (or after a server closed the
    // document's connection) find one ready as well. The network process
    // keeps them for the next requests to the origin.
    auto settings = gtk::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), FALSE);
    auto content =
        gtk::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings.get(),
                     "user-content-manager", content.get(), nullptr)));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&refuse_navigation), nullptr);
    const std::string address = options_.early_origin + "/";
    webkit_web_view_load_uri(view, address.c_str());
    webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace tarvo::framework
