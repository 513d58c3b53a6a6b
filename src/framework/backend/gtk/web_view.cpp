// A window's web view: its start scripts, the page command bridge with its
// replies, and the trust decision for test certificates.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "framework/backend/gtk/gtk_backend.hpp"
#include "framework/trace/startup_trace.hpp"

namespace tarvo::framework {

namespace {

constexpr const char* BRIDGE_HANDLER = "tarvo";

std::string message_body(JSCValue* value) {
    if (jsc_value_is_string(value)) {
        gtk::GCharPtr text(jsc_value_to_string(value));
        return text ? text.get() : "";
    }
    // Not what the bridge sends, but handed on as JSON for the dispatcher to refuse.
    gtk::GCharPtr json(jsc_value_to_json(value, 0));
    return json ? json.get() : "";
}

}  // namespace

gtk::GObjectRef<WebKitWebView> GtkBackend::make_web_view(WindowRecord& record,
                                                         const WindowDeclaration& desc,
                                                         const WindowRun& run) {
    record.content =
        gtk::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = record.content.get();
    // Top frame only: frames never see the bridge or the key it closes over.
    for (const auto& source : run.start_scripts) {
        auto script = gtk::UserScriptRef::adopt(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content, script.get());
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tarvo",
                     G_CALLBACK(&GtkBackend::on_script_message), &record);

    auto settings = gtk::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), desc.devtools.value_or(false));
    if (desc.user_agent) webkit_settings_set_user_agent(settings.get(), desc.user_agent->c_str());
    if (desc.javascript_disabled) webkit_settings_set_enable_javascript(settings.get(), FALSE);

    record.web_context = context_for(desc);
    // Windows of one web context share a web process where they can: an
    // idle web process costs tens of megabytes, and the program shows one
    // platform in every window.
    WebKitWebView* partner = desc.incognito ? nullptr : process_partner(record.web_context.get());
    if (partner) {
        // The partner gives the view its context and website data as well.
        record.view = gtk::sink(WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", partner, "user-content-manager",
                         content, "settings", settings.get(), nullptr)));
        g_signal_connect(record.view.get(), "load-failed",
                         G_CALLBACK(&GtkBackend::on_shared_load_failed), &record);
    } else {
        // An ephemeral view keeps its website data in memory only, whatever its context stores.
        record.view = gtk::sink(WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", record.web_context.get(), "user-content-manager",
            content, "settings", settings.get(), "is-ephemeral", desc.incognito, nullptr)));
    }
    WebKitWebView* view = record.view.get();
    if (desc.transparent || desc.background_color) {
        GdkRGBA colour{0, 0, 0, 0};
        if (!desc.transparent) {
            const auto& c = *desc.background_color;
            colour = {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        }
        webkit_web_view_set_background_color(view, &colour);
    }
    // Nothing dragged from outside lands in the page.
    if (!desc.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), &record);
    g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri_changed), &record);
    if (extra_roots_)
        g_signal_connect(view, "load-failed-with-tls-errors",
                         G_CALLBACK(&GtkBackend::on_tls_errors), &record);
    return record.view;
}

WebKitWebView* GtkBackend::process_partner(WebKitWebContext* context) const {
    // A related view takes its partner's context and ephemeral-ness, so only
    // a view that has the same ones can be a partner: another context is
    // another proxy, and every ephemeral view has website data of its own,
    // which one web process cannot hold beside another's.
    for (const auto& [label, record] : windows_) {
        WebKitWebView* view = record->view.get();
        if (view && webkit_web_view_get_context(view) == context &&
            !webkit_web_view_is_ephemeral(view))
            return view;
    }
    return nullptr;
}

gboolean GtkBackend::on_shared_load_failed(WebKitWebView* view, WebKitLoadEvent,
                                           const char* failing_uri, GError* error, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    // A page's first load to another site than its partner's moves to a web
    // process of that site. WebKit can cancel it below the page as it moves,
    // before a certificate the extra roots trust has failed and been retried,
    // and would show the cancellation as the page. That load starts once more.
    if (!record->committed_uri.empty() || record->moved_load_restarted ||
        !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return FALSE;
    record->moved_load_restarted = true;
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

gtk::GObjectRef<WebKitWebContext> GtkBackend::context_for(const WindowDeclaration& desc) {
    if (!desc.proxy_url) return context_;
    // A proxy belongs to a network session: such a window gets a session,
    // and so a website data folder, of its own.
    gtk::GCharPtr data(g_build_filename(g_get_user_data_dir(), g_get_prgname(), "windows",
                                        desc.label.c_str(), nullptr));
    gtk::GCharPtr cache(g_build_filename(g_get_user_cache_dir(), g_get_prgname(), "windows",
                                         desc.label.c_str(), nullptr));
    auto manager = gtk::GObjectRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                     "base-cache-directory", cache.get(), nullptr)));
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(desc.proxy_url->href.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    auto context = gtk::GObjectRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    const std::string origin = app_origin();
    webkit_web_context_register_uri_scheme(context.get(),
                                           origin.substr(0, origin.find(':')).c_str(),
                                           &GtkBackend::on_scheme_request, this, nullptr);
    return context;
}

gboolean GtkBackend::on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    if (!(event->state & GDK_CONTROL_MASK) || !record->view) return FALSE;
    WebKitWebView* view = record->view.get();
    double zoom = webkit_web_view_get_zoom_level(view);
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            zoom = std::min(zoom * 1.1, 5.0);
            break;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            zoom = std::max(zoom / 1.1, 0.25);
            break;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            zoom = 1.0;
            break;
        default:
            return FALSE;
    }
    webkit_web_view_set_zoom_level(view, zoom);
    return TRUE;
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    GtkBackend* self = record->backend;
    if (!self->host_ || !self->replies_) return FALSE;
    // The page's address comes from the web view, never from the message,
    // and it is the committed document's: a remote page that starts a load
    // of an app-local address is still the remote page until that commits.
    const std::string page_url = record->committed_uri;
    const std::string body = message_body(value);
    trace::mark("page-message", record->label);
    const auto id = self->replies_->open(record->label, reply, jsc_value_get_context(value));
    const std::string label = record->label;  // the host may close the window
    self->host_->on_page_message(label, page_url, body, self->make_responder(id));
    // Handled: the reference in the book answers it, or keeps it pending.
    return TRUE;
}

namespace {

// Travels with a Responder's deliver function. The reply it names is
// answered on the main thread; when the deliver function is dropped
// unanswered, the reply is parked instead of released (see ReplyBook).
class ReplyTicket {
  public:
    ReplyTicket(std::shared_ptr<gtk::MainQueue> queue, std::weak_ptr<gtk::ReplyBook> book,
                std::uint64_t id)
        : queue_(std::move(queue)), book_(std::move(book)), id_(id) {}
    ReplyTicket(const ReplyTicket&) = delete;
    ReplyTicket& operator=(const ReplyTicket&) = delete;

    ~ReplyTicket() {
        // After an answer this finds nothing: the answer was queued first.
        queue_->post([book = book_, id = id_] {
            if (auto b = book.lock()) b->park(id);
        });
    }

    void answer(bool ok, std::string payload) {
        auto run = [book = book_, id = id_, ok, payload = std::move(payload)] {
            if (auto b = book.lock()) b->answer(id, ok, payload);
            trace::mark("page-reply");
        };
        if (queue_->on_main_thread()) {
            run();
        } else {
            queue_->post(std::move(run));
        }
    }

  private:
    std::shared_ptr<gtk::MainQueue> queue_;
    std::weak_ptr<gtk::ReplyBook> book_;
    std::uint64_t id_;
};

}  // namespace

std::shared_ptr<Responder> GtkBackend::make_responder(std::uint64_t reply_id) {
    auto ticket = std::make_shared<ReplyTicket>(queue_, replies_, reply_id);
    return std::make_shared<Responder>([ticket](bool ok, const nlohmann::json& value) {
        // Serialised on the caller's thread: the value is the caller's.
        constexpr auto lenient = nlohmann::json::error_handler_t::replace;
        std::string payload = ok || !value.is_string() ? value.dump(-1, ' ', false, lenient)
                                                       : value.get<std::string>();
        ticket->answer(ok, std::move(payload));
    });
}

namespace {

std::optional<std::string> origin_of(const char* uri) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return std::nullopt;
    gtk::GCharPtr text(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    if (!text) return std::nullopt;  // opaque: equal to nothing
    return std::string(text.get());
}

}  // namespace

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
#ifdef TARVO_STARTUP_TRACE
    static constexpr const char* EVENTS[] = {"load-started", "load-redirected", "load-committed",
                                             "load-finished"};
    const char* traced = webkit_web_view_get_uri(record->view.get());
    trace::mark(EVENTS[event], traced ? traced : "");
#endif
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
        record->load_pending = true;
        return;
    }
    // Also after a load that failed before it committed.
    record->load_pending = false;
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The view's address is now the new document's.
    const char* uri = webkit_web_view_get_uri(view);
    record->committed_uri = uri ? uri : "";
    // The previous document, and every promise in it, is gone.
    GtkBackend* self = record->backend;
    if (self->replies_) self->replies_->release_parked(record->label);
    if (self->host_) {
        const std::string label = record->label;
        self->host_->on_document_replaced(label);
    }
}

void GtkBackend::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    // With no load under way a new address is the same document's (history
    // state, fragment), which never changes its origin; anything else waits
    // for its commit.
    if (record->load_pending || record->committed_uri.empty()) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return;
    const auto now = origin_of(uri);
    if (now && now == origin_of(record->committed_uri.c_str())) record->committed_uri = uri;
}

gboolean GtkBackend::on_tls_errors(WebKitWebView* view, const char* failing_uri,
                                   GTlsCertificate* certificate, GTlsCertificateFlags,
                                   gpointer raw) {
    auto* record = static_cast<WindowRecord*>(raw);
    GtkBackend* self = record->backend;
    if (!self->extra_roots_) return FALSE;
    auto host = self->extra_roots_->trusted_host(failing_uri, certificate);
    if (!host) return FALSE;  // the failure stands and the error page shows
    auto same = [&](const auto& entry) {
        return entry.first == *host && g_tls_certificate_is_same(entry.second.get(), certificate);
    };
    // Retried in this view before and failing still: retrying again would
    // loop. Another window's load that failed while the first was being
    // allowed still gets its one retry.
    if (std::any_of(record->tls_retried.begin(), record->tls_retried.end(), same)) return FALSE;
    record->tls_retried.emplace_back(*host, gtk::GObjectRef<GTlsCertificate>::retain(certificate));
    if (std::none_of(self->allowed_certificates_.begin(), self->allowed_certificates_.end(),
                     same)) {
        self->allowed_certificates_.emplace_back(
            *host, gtk::GObjectRef<GTlsCertificate>::retain(certificate));
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                          certificate, host->c_str());
    }
    // Retry as a replacement of the page that asked for it: loading the
    // address anew would push an entry and leave that page (the loader) in
    // the history, which builds with real certificates never do.
    if (webkit_web_view_get_uri(view) && !g_str_equal(webkit_web_view_get_uri(view), failing_uri)) {
        const std::string script = "location.replace(" + nlohmann::json(failing_uri).dump() + ")";
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    } else {
        webkit_web_view_load_uri(view, failing_uri);
    }
    return TRUE;
}

}  // namespace tarvo::framework
