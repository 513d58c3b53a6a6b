// Requests at the app-local origin: the application computes the answer, the
// backend carries its status, headers and body back to WebKit.
#include <libsoup/soup.h>

#include "framework/backend/gtk/gtk_backend.hpp"
#include "framework/trace/startup_trace.hpp"

namespace tarvo::framework {

namespace {

using Body = std::vector<std::uint8_t>;

// The body moves into the GBytes the response stream reads from; no copy.
gtk::BytesRef take_body(Body body) {
    const auto size = body.size();
    auto owned = std::make_unique<Body>(std::move(body));
    const auto* data = owned->data();
    return gtk::BytesRef::adopt(g_bytes_new_with_free_func(
        data, size, [](gpointer raw) { std::unique_ptr<Body>(static_cast<Body*>(raw)); },
        owned.release()));
}

}  // namespace

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer raw) {
    static_cast<GtkBackend*>(raw)->serve_scheme_request(request);
}

void GtkBackend::serve_scheme_request(WebKitURISchemeRequest* request) {
    WindowRecord* record = find_view(webkit_uri_scheme_request_get_web_view(request));
    if (!record || !host_) {
        auto error = gtk::GErrorPtr(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window made this request"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    trace::mark("app-request", uri ? uri : "");
    AssetResponse answer = host_->serve_asset(record->label, uri ? uri : "");

    const auto length = static_cast<gint64>(answer.body.size());
    auto bytes = take_body(std::move(answer.body));
    auto stream =
        gtk::GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = gtk::GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Content-Type among them: modules load only as text/javascript.
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tarvo::framework
