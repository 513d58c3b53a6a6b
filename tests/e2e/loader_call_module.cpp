// A GTK module that end-to-end tests load into the real program (through
// GTK_MODULES) to speak for the loader page: when a window commits a document
// of the app-local origin, it calls the commands named in
// TARVO_TEST_LOADER_CALLS (comma-separated) through that document's own
// bridge, as the page's script would, and prints one line on standard error:
// "loader calls: " and a JSON object with the document's address and each
// command's answer ({"ok": value} or {"error": text}).
//
// It acts once per process and does nothing in WebKit's helper processes.
#include <errno.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* APP_ORIGIN = "tarvo://localhost/";

// Runs in the page's own world. The bridge is placed when the document
// starts; the wait covers a commit that reaches us before it is.
constexpr const char* CALL_BODY = R"JS(
for (let i = 0; typeof window.__tarvoInternals?.invoke !== 'function'; i++) {
  if (i === 500) return JSON.stringify({ href: location.href, calls: {}, error: 'no bridge' });
  await new Promise((done) => setTimeout(done, 10));
}
const out = { href: location.href, calls: {} };
for (const command of list.split(',').filter(Boolean)) {
  try { out.calls[command] = { ok: await window.__tarvoInternals.invoke(command, {}) }; }
  catch (e) { out.calls[command] = { error: String(e && e.message || e) }; }
}
return JSON.stringify(out);
)JS";

bool done = false;

void on_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (!value) {
        std::fprintf(stderr, "loader calls failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    std::fprintf(stderr, "loader calls: %s\n", text);
    std::fflush(stderr);
    g_free(text);
    g_object_unref(value);
}

void call_from(WebKitWebView* view) {
    const char* list = g_getenv("TARVO_TEST_LOADER_CALLS");
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "list", g_variant_new_string(list ? list : ""));
    webkit_web_view_call_async_javascript_function(view, CALL_BODY, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, on_answer, nullptr);
}

gboolean on_load_changed(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    if (done || n < 2) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]));
    const char* uri = webkit_web_view_get_uri(view);
    if (event != WEBKIT_LOAD_COMMITTED || !uri ||
        std::strncmp(uri, APP_ORIGIN, std::strlen(APP_ORIGIN)) != 0)
        return TRUE;
    done = true;
    call_from(view);
    return FALSE;  // the hook is removed
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    if (std::strncmp(program_invocation_short_name, "WebKit", 6) == 0) return;
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist once its class does; kept for good
    const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(signal, 0, on_load_changed, nullptr, nullptr);
}
