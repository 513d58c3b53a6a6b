/* The peer the start-up benchmarks measure against: the least a WebKitGTK
 * program does to show a page from a custom scheme. It serves files from the
 * folder given as argv[1] under peer://localhost/ and opens argv[2]
 * (default peer://localhost/index.html). TLS errors are ignored so it can
 * follow a page to a local HTTPS server with a test certificate.
 *
 * Given a second address (argv[3]), it opens it in a second window whose view
 * shares the first one's web process, on the display to the right of the
 * first (argv[4], default 1920, pixels), and maximises both windows: the two
 * windows of the memory benchmark. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || g_str_equal(path, "/")) path = "/index.html";
    char* file = g_build_filename(root, path, NULL);
    char* body = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, &body, &size, NULL)) {
        g_free(file);
        file = g_build_filename(root, "index.html", NULL);
        g_file_get_contents(file, &body, &size, NULL);
    }
    const char* type = g_str_has_suffix(file, ".js") ? "text/javascript" : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
    g_free(file);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    root = argc > 1 ? argv[1] : ".";
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "peer", serve, NULL, NULL);
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_window_set_title(GTK_WINDOW(window), "peer");
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                             argc > 2 ? argv[2] : "peer://localhost/index.html");
    if (argc > 3) {
        GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(second), "peer second");
        gtk_window_move(GTK_WINDOW(second), argc > 4 ? atoi(argv[4]) : 1920, 0);
        GtkWidget* second_view = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(view));
        gtk_container_add(GTK_CONTAINER(second), second_view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(second_view), argv[3]);
        gtk_window_maximize(GTK_WINDOW(window));
        gtk_window_maximize(GTK_WINDOW(second));
        gtk_widget_show_all(second);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
