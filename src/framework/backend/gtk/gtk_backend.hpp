// The window system of the program: GTK 3 windows holding WebKitGTK web views,
// on the GLib main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app/backend.hpp"
#include "framework/backend/gtk/gobject_ref.hpp"
#include "framework/backend/gtk/main_queue.hpp"
#include "framework/backend/gtk/reply_book.hpp"
#include "framework/backend/gtk/tls_trust.hpp"

namespace tarvo::framework {

namespace gtk {
// Starts connecting to the session bus on a thread of its own.
void connect_session_bus_early();
// Size limits, place, states and window-manager hints of a new window, before it is shown.
void apply_declaration(GtkWindow* window, const WindowDeclaration& desc);
}  // namespace gtk

struct GtkBackendOptions {
    // PEM certificates trusted by the web views besides the system's roots.
    // Empty in release builds.
    std::string extra_root_certs_pem;
    // The origin the first window's page goes on to: its connection (DNS,
    // TCP, TLS) is opened while that page loads. Empty: none.
    std::string early_origin;
};

class GtkBackend : public Backend {
  public:
    explicit GtkBackend(GtkBackendOptions options = {});
    ~GtkBackend() override;

    std::string app_origin() const override { return "tarvo://localhost"; }

    std::expected<void, PlatformError> init(BackendHost* host) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void post(std::function<void()> work) override;
    bool is_main_thread() const override;

    std::expected<void, PlatformError> create_window(const WindowDeclaration& desc,
                                                     const WindowRun& run) override;
    std::expected<void, PlatformError> set_title(const std::string& label,
                                                 const std::string& title) override;
    std::expected<void, PlatformError> set_decorations(const std::string& label, bool on) override;
    std::expected<void, PlatformError> maximize(const std::string& label) override;
    std::expected<void, PlatformError> focus(const std::string& label) override;
    std::expected<void, PlatformError> close(const std::string& label) override;
    std::expected<std::vector<MonitorInfo>, PlatformError> monitors() override;
    std::expected<std::optional<MonitorInfo>, PlatformError> window_monitor(
        const std::string& label) override;
    std::expected<PixelPosition, PlatformError> outer_position(const std::string& label) override;
    std::expected<NativeWindow, PlatformError> native_window(const std::string& label) override;
    std::optional<ScreenFrame> main_screen(NativeWindow placing) override;
    std::vector<ScreenFrame> screens() override;
    std::expected<void, PlatformError> set_frame(NativeWindow window,
                                                 const ScreenFrame& frame) override;

    std::expected<WindowFacts, PlatformError> window_facts(const std::string& label) override;
    std::expected<void, PlatformError> toggle_maximize(const std::string& label) override;
    std::expected<PixelPosition, PlatformError> cursor_position() override;
    std::expected<std::optional<MonitorInfo>, PlatformError> primary_monitor() override;
    std::expected<PixelRect, PlatformError> webview_bounds(const std::string& label) override;
    std::expected<void, PlatformError> toggle_devtools(const std::string& label) override;
    std::expected<void, PlatformError> run_page_script(const std::string& label,
                                                       const std::string& script) override;
    std::expected<void, PlatformError> set_window_menu(const std::string& label,
                                                       std::optional<MenuTree> menu,
                                                       MenuActivated on_activate) override;
    std::expected<void, PlatformError> popup_menu(const std::string& label, MenuTree menu,
                                                  std::optional<PixelPosition> at,
                                                  MenuActivated on_activate) override;

    // One window with its web view. Signal handlers reach the backend through it.
    struct WindowRecord {
        GtkBackend* backend = nullptr;
        std::string label;
        gtk::GObjectRef<GtkWindow> window;
        gtk::GObjectRef<WebKitWebView> view;
        gtk::GObjectRef<WebKitUserContentManager> content;
        GtkWidget* column = nullptr;    // menu bar above the web view; owned by the window
        GtkWidget* menu_bar = nullptr;  // owned by the column, when a menu is set
        gtk::GObjectRef<GtkAccelGroup> menu_keys;
        gtk::GObjectRef<GtkMenu> popup;  // the last menu popped up
        // Certificates this view already retried a load with, by host.
        std::vector<std::pair<std::string, gtk::GObjectRef<GTlsCertificate>>> tls_retried;
        // The address of the document the view shows, which is what pages'
        // messages are judged by. The view's own address moves to a new
        // load's target as soon as that load starts, while the document that
        // started it still runs and still sends.
        std::string committed_uri;
        bool load_pending = false;          // started and not yet committed or ended
        bool moved_load_restarted = false;  // see on_shared_load_failed
        gtk::GObjectRef<WebKitWebContext> web_context;
        // What the declaration allows the user and the window manager. Many
        // window managers ignore the hints that say so, so the window itself
        // refuses a close and undoes a maximise or minimise it did not allow.
        bool closable = true;
        bool maximizable = true;
        bool minimizable = true;
        bool close_requested = false;  // the program's own close, which always goes through
        bool maximize_requested =
            false;  // the program's own maximise, until the window is maximised
        ~WindowRecord();
    };

  private:
    WindowRecord* find(const std::string& label) const;
    WindowRecord* find_view(WebKitWebView* view) const;
    WindowRecord* find_window(GtkWindow* window) const;
    gtk::GObjectRef<WebKitWebView> make_web_view(WindowRecord& record,
                                                 const WindowDeclaration& desc,
                                                 const WindowRun& run);
    // The web context of a new web view: the shared one, or one of its own
    // for a window that goes through a proxy.
    gtk::GObjectRef<WebKitWebContext> context_for(const WindowDeclaration& desc);
    // An open window's view a new non-ephemeral view on `context` can share
    // a web process with, if any.
    WebKitWebView* process_partner(WebKitWebContext* context) const;
    std::shared_ptr<Responder> make_responder(std::uint64_t reply_id);
    void window_destroyed(WindowRecord* record);
    // Once, for the first window's view (warm_up.cpp).
    void open_connection_early(WebKitWebView* first);
    // Learns, on a thread of its own, whether the system trusts the extra roots (warm_up.cpp).
    void check_extra_roots_early();
    void serve_scheme_request(WebKitURISchemeRequest* request);

    // GLib signal and callback entry points; `data` is the backend or a record.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer backend);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer record);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer record);
    static gboolean on_shared_load_failed(WebKitWebView* view, WebKitLoadEvent event,
                                          const char* failing_uri, GError* error, gpointer record);
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer record);
    static gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri,
                                  GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                  gpointer record);
    static void on_destroy(GtkWidget* window, gpointer record);
    static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer record);
    static gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer record);
    static gboolean on_zoom_key(GtkWidget* window, GdkEventKey* event, gpointer record);

    GtkBackendOptions options_;
    BackendHost* host_ = nullptr;
    gtk::GObjectRef<WebKitWebContext> context_;
    std::shared_ptr<gtk::MainQueue> queue_ = std::make_shared<gtk::MainQueue>();
    // Main thread only; shared so late replies from workers can tell it is gone.
    std::shared_ptr<gtk::ReplyBook> replies_ = std::make_shared<gtk::ReplyBook>();
    std::optional<gtk::ExtraRoots> extra_roots_;
    std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
    // Certificates already allowed, so a failure after allowing is final.
    std::vector<std::pair<std::string, gtk::GObjectRef<GTlsCertificate>>> allowed_certificates_;
    bool tearing_down_ = false;
    bool early_connection_opened_ = false;
    // Set once the system's trust store is known to trust the extra roots.
    std::shared_ptr<std::atomic<bool>> system_trusts_extra_roots_ =
        std::make_shared<std::atomic<bool>>(false);

    gtk::MainLoopRef loop_;
    std::mutex quit_mutex_;
    bool quit_requested_ = false;
    int exit_code_ = 0;
};

}  // namespace tarvo::framework
