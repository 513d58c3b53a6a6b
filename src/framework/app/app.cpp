// Building and running the application: plugins in order, the event loop,
// the declared windows, the setup step, and the normal exit path.
#include "framework/app/app.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/app/app_core.hpp"
#include "framework/assets/serve.hpp"
#include "framework/trace/startup_trace.hpp"

namespace tarvo::framework {

// ---- builder ----

AppBuilder new_app_builder() { return AppBuilder(); }

// Any plugin with the same name is removed before the new one is appended, so a replacement moves
// to the end of the order; with [a, b], adding another "a" gives [b, a]. That order is the order
// in which plugins are initialized, add start scripts, hear on_exit and hear on_page_gone.
AppBuilder& AppBuilder::add_plugin(PluginPtr plugin) {
    std::erase_if(plugins_, [&](const PluginPtr& p) { return p->name() == plugin->name(); });
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

// The step is called once from run(), after the declared windows are made and the assets prepared;
// an error quits the loop and stops the process with status 101.
AppBuilder& AppBuilder::set_setup_step(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

// Names come back in the current plugin order, after any same-name replacement.
std::vector<std::string> AppBuilder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.emplace_back(p->name());
    return names;
}

// ---- fatal stops ----

void fatal_stop(const std::string& message) {
    // std::_Exit skips the stdio flush, so standard output is flushed first to keep what was
    // already written ahead of the report.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Detached workers may be mid-task; leave without running destructors.
    std::_Exit(101);
}

namespace {

// Sixteen random bytes, written as 32 lowercase hex characters, become the page bridge's invoke
// key for this run.
std::string random_key() {
    unsigned char bytes[16];
    // sodium_init returns a negative value only when libsodium cannot start; the key then comes
    // straight from /dev/urandom.
    if (sodium_init() < 0) {
        // Fall back to the kernel directly; the key must never be predictable.
        FILE* f = std::fopen("/dev/urandom", "rb");
        // A missing device or a short read stops the process rather than using partly filled
        // bytes.
        if (!f || std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes)
            fatal_stop("no randomness for the invoke key");
        std::fclose(f);
    } else {
        randombytes_buf(bytes, sizeof bytes);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    // Each byte gives two characters, high nibble first: 0x3c becomes "3c".
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

}  // namespace

// ---- core ----

AppCore::AppCore(AppContext ctx, std::unique_ptr<Backend> be, std::vector<PluginPtr> ps,
                 CommandHandler h, SetupStep s)
    : context(std::move(ctx)),
      backend(std::move(be)),
      plugins(std::move(ps)),
      handler(std::move(h)),
      setup(std::move(s)) {}

// The registry is a vector in creation order, searched linearly; the mutex is needed because
// workers and the main thread both consult it.
bool AppCore::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::find(registry_.begin(), registry_.end(), label) != registry_.end();
}

// The check and the push happen under one lock, so two callers cannot both claim a label; a taken
// label returns false.
bool AppCore::register_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (std::find(registry_.begin(), registry_.end(), label) != registry_.end()) return false;
    registry_.push_back(label);
    return true;
}

// The recorded opener origin goes too, so a later window reusing the label gets a fresh entry from
// create_native.
void AppCore::unregister_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase(registry_, label);
    opener_origins_.erase(label);
}

// A label with no recorded origin is answered with the app origin.
std::string AppCore::opener_origin(const std::string& label) const {
    std::lock_guard lock(mutex_);
    if (auto it = opener_origins_.find(label); it != opener_origins_.end()) return it->second;
    return backend->app_origin();
}

// A copy is returned so callers can iterate without holding the lock.
std::vector<std::string> AppCore::labels() const {
    std::lock_guard lock(mutex_);
    return registry_;
}

bool AppCore::post(std::function<void()> work) {
    // Work is refused only once exit has started and the loop is no longer running; before run()
    // and while the loop runs, even during exit, it goes to the backend.
    if (exit_started_.load() && !running_.load()) return false;
    backend->post(std::move(work));
    return true;
}

// On the main thread the work runs synchronously and true is returned; elsewhere the answer is
// post's.
bool AppCore::on_main(std::function<void()> work) {
    if (backend->is_main_thread()) {
        work();
        return true;
    }
    return post(std::move(work));
}

std::expected<void, PlatformError> AppCore::create_native(const WindowDeclaration& decl) {
    const std::string& label = decl.label;
    const WindowUrl& url = decl.url;
    // A local URL joins the app origin and the path: path "index.html" gives "<app
    // origin>/index.html". An external declaration with no parsed URL starts on an empty string.
    WindowRun run;
    run.start_url = url.kind == WindowUrl::Kind::Local ? backend->app_origin() + "/" + url.path
                                                       : (url.url ? url.url->href : std::string());
    {
        // serve_asset later passes this origin for the label: the app origin for local or unparsed
        // URLs, otherwise the external URL's origin. insert_or_assign overwrites any stale entry.
        std::lock_guard lock(mutex_);
        opener_origins_.insert_or_assign(label, url.kind == WindowUrl::Kind::Local || !url.url
                                                    ? backend->app_origin()
                                                    : url.url->origin());
    }
    // An icon whose buffer is not width × height × 4 bytes fails the window before it is made; a
    // 16×16 icon needs exactly 1024 bytes.
    if (context.icon) {
        if (!context.icon->valid())
            return std::unexpected(PlatformError::invalid_icon("size does not match its pixels"));
        run.icon = context.icon;
    }
    // Start scripts keep this order: the bridge's, the optional prototype freeze, each plugin's
    // non-empty script in plugin order, then the page API scripts when global_api is set.
    run.start_scripts = bridge->start_scripts(label, label);
    // Last of the framework's own, before any plugin's or page's script runs.
    if (context.security.freeze_prototype)
        run.start_scripts.emplace_back("Object.freeze(Object.prototype);\n");
    for (const auto& plugin : plugins) {
        if (auto script = plugin->start_script(); !script.empty())
            run.start_scripts.push_back(std::move(script));
    }
    if (context.global_api) {
        for (auto script : context.page_scripts) run.start_scripts.emplace_back(script);
    }
    // A backend error is returned as is; each caller releases the label itself.
    return backend->create_window(decl, run);
}

// The exchange lets only the first call through, so plugins hear on_exit once whether exit comes
// from exit(), the last window closing or the loop ending.
void AppCore::run_exit_path(int code) {
    if (exit_started_.exchange(true)) return;
    for (const auto& plugin : plugins) plugin->on_exit();
    backend->quit(code);
}

// self keeps the core alive while the call waits in the queue. post refuses only after exit has
// started, so the direct fallback then returns at once through the guard.
void AppCore::exit(int code) {
    auto self = shared_from_this();
    if (!on_main([self, code] { self->run_exit_path(code); })) run_exit_path(code);
}

// The callback is stored under the lock before exit starts; a second call replaces the first one's
// callback. run() takes it after the loop ends.
void AppCore::exit_then(std::function<void()> after) {
    {
        std::lock_guard lock(mutex_);
        after_exit_ = std::move(after);
    }
    exit(0);
}

void AppCore::on_page_message(const std::string& label, const std::string& page_url,
                              std::string_view body, std::shared_ptr<Responder> responder) {
    bridge->on_page_message(label, label, page_url, body, std::move(responder));
}

AssetResponse AppCore::serve_asset(const std::string& label, const std::string& request_url) {
    return serve_app_asset(*context.assets, backend->app_origin(), request_url,
                           opener_origin(label), context.security);
}

// Shared by document replacement and window destruction: plugins are told first, then the label's
// resources and queued channel values are dropped.
void AppCore::page_gone(const std::string& label) {
    for (const auto& plugin : plugins) plugin->on_page_gone(label);
    resources.drop_window(label);
    channels.drop_window(label);
}

// The label stays registered; only the old page's resources and queued values go.
void AppCore::on_document_replaced(const std::string& label) { page_gone(label); }

// Unregistering first makes queued work for this label see has_window false before the page state
// is dropped.
void AppCore::on_window_destroyed(const std::string& label) {
    unregister_window(label);
    page_gone(label);
    // Closing the last window ends the application, as desktop users expect.
    if (labels().empty()) exit(0);
}

int AppCore::run() {
    // Set before the loop starts so that post keeps accepting work even after exit begins inside
    // the loop.
    running_ = true;
    auto self = shared_from_this();
    // The closure runs inside the backend's loop. Windows with create unset are skipped; each
    // other one is registered before it is made, and a failure releases the label and stops with
    // 101.
    const int code = backend->run([self] {
        trace::mark("loop-running");
        ApplicationHandle app(self);
        for (const auto& decl : self->context.windows) {
            if (!decl.create) continue;
            self->register_window(decl.label);
            if (auto made = self->create_native(decl); !made) {
                self->unregister_window(decl.label);
                fatal_stop("error while running application: " + format_debug(made.error()));
            }
        }
        trace::mark("windows-created");
        // Assets are prepared once the windows exist and before the setup step, which may rely on
        // them.
        if (self->context.assets) self->context.assets->prepare(app);
        if (self->setup) {
            if (auto done = self->setup(app); !done) {
                // The backend is told to quit with 101 before the report is written and the
                // process ends.
                self->backend->quit(101);
                fatal_stop("Failed to setup app: error encountered during setup hook: " +
                           done.error());
            }
        }
        trace::mark("setup-done");
    });
    // With running_ cleared, post refuses work once exit has started. run_exit_path then covers a
    // loop that ended without exit(), and is a no-op if exit already ran.
    running_ = false;
    run_exit_path(code);
    tasks.end();
    std::function<void()> after;
    {
        std::lock_guard lock(mutex_);
        after = std::move(after_exit_);
    }
    // With an exit_then callback, it runs after the loop and the task group have ended, and the
    // function returns 0 whatever code the loop gave.
    if (after) {
        after();
        return 0;
    }
    return code;
}

// ---- application handle ----

const AppContext& ApplicationHandle::context() const { return core_->context; }
// The backend itself serves as the screen source.
ScreenSource& ApplicationHandle::screen_source() const { return *core_->backend; }
bool ApplicationHandle::on_main_thread() const { return core_->backend->is_main_thread(); }
void ApplicationHandle::exit(int code) const { core_->exit(code); }
void ApplicationHandle::exit_then(std::function<void()> after) const {
    core_->exit_then(std::move(after));
}
std::vector<std::string> ApplicationHandle::window_labels() const { return core_->labels(); }

ResourceTable& ApplicationHandle::resources() const { return core_->resources; }

bool ApplicationHandle::send_to_channel(const std::string& window, std::uint64_t channel,
                                        nlohmann::json value) const {
    // Nothing is queued for an unregistered window. The wake runs on the main thread and checks
    // the window again, since it may close in between; channel 7 produces a call to wake(7),
    // guarded so that a page without the internals ignores it.
    if (!core_->has_window(window)) return false;
    core_->channels.push(window, channel, std::move(value));
    // The page fetches what it is woken for; a page that no longer listens
    // leaves it queued until its document goes.
    const std::string wake =
        "window.__tarvoInternals && window.__tarvoInternals.wake && "
        "window.__tarvoInternals.wake(" +
        std::to_string(channel) + ");";
    // The copied pointer keeps the core alive inside the queued closure; the script's result is
    // ignored.
    auto core = core_;
    return core->on_main([core, window, wake] {
        if (core->has_window(window)) (void)core->backend->run_page_script(window, wake);
    });
}

std::optional<nlohmann::json> ApplicationHandle::take_from_channel(const std::string& window,
                                                                   std::uint64_t channel) const {
    return core_->channels.take(window, channel);
}

// From a worker this blocks until the main thread answers or the loop ends.
std::expected<PixelPosition, PlatformError> ApplicationHandle::cursor_position() const {
    auto core = core_;
    return ask_main_thread<PixelPosition>(*this,
                                          [core] { return core->backend->cursor_position(); });
}

std::expected<std::optional<MonitorInfo>, PlatformError> ApplicationHandle::primary_monitor()
    const {
    auto core = core_;
    return ask_main_thread<std::optional<MonitorInfo>>(
        *this, [core] { return core->backend->primary_monitor(); });
}

// A handle is given only for a registered label; the window may still close later, and each
// operation checks again.
std::optional<WebWindow> find_window(const ApplicationHandle& app, std::string_view label) {
    if (!app.core()->has_window(label)) return std::nullopt;
    return WebWindow(app.core(), std::string(label));
}

// Read from the parsed SemVer rather than from version_text.
std::string app_version(const ApplicationHandle& app) {
    return app.context().identity.version.to_string();
}

bool post_to_main_thread(const ApplicationHandle& app, std::function<void()> work) {
    return app.core()->post(std::move(work));
}

// ---- window operations ----

namespace {

// A change: at once on the main thread, queued from a worker.
std::expected<void, PlatformError> change(
    const WebWindow& window, std::function<std::expected<void, PlatformError>(Backend&)> op) {
    // On the main thread a missing window gives window_not_found, and the op's own result is
    // returned. From a worker the change is queued and success returned at once; an op error or a
    // window closed meanwhile is dropped. Only a refused post reports failed_to_receive_message.
    auto core = window.app().core();
    const auto& label = window.label();
    if (core->backend->is_main_thread()) {
        if (!core->has_window(label)) return std::unexpected(PlatformError::window_not_found());
        return op(*core->backend);
    }
    if (!core->post([core, label, op = std::move(op)] {
            if (core->has_window(label)) (void)op(*core->backend);
        }))
        return std::unexpected(PlatformError::failed_to_receive_message());
    return {};
}

// The window check runs inside the main-thread work, so a window closed between the call and its
// turn gives window_not_found.
template <class T>
std::expected<T, PlatformError> ask(const WebWindow& window,
                                    std::function<std::expected<T, PlatformError>(Backend&)> op) {
    auto core = window.app().core();
    return ask_main_thread<T>(
        window.app(),
        [core, label = window.label(), op = std::move(op)]() -> std::expected<T, PlatformError> {
            if (!core->has_window(label)) return std::unexpected(PlatformError::window_not_found());
            return op(*core->backend);
        });
}

}  // namespace

std::expected<void, PlatformError> set_window_title(const WebWindow& window,
                                                    const std::string& title) {
    return change(window,
                  [l = window.label(), title](Backend& b) { return b.set_title(l, title); });
}
std::expected<void, PlatformError> set_window_decorations(const WebWindow& window, bool on) {
    return change(window,
                  [l = window.label(), on](Backend& b) { return b.set_decorations(l, on); });
}
std::expected<void, PlatformError> maximize_window(const WebWindow& window) {
    return change(window, [l = window.label()](Backend& b) { return b.maximize(l); });
}
std::expected<void, PlatformError> focus_window(const WebWindow& window) {
    return change(window, [l = window.label()](Backend& b) { return b.focus(l); });
}
std::expected<void, PlatformError> request_window_close(const WebWindow& window) {
    // Queued even on the main thread, so the close never runs inside the caller's own stack.
    auto core = window.app().core();
    if (!core->post([core, label = window.label()] {
            if (core->has_window(label)) (void)core->backend->close(label);
        }))
        return std::unexpected(PlatformError::failed_to_receive_message());
    return {};
}
std::expected<std::vector<MonitorInfo>, PlatformError> list_monitors(const WebWindow& window) {
    // The label is used only for the existence check; the backend lists every monitor.
    return ask<std::vector<MonitorInfo>>(window, [](Backend& b) { return b.monitors(); });
}
std::expected<std::optional<MonitorInfo>, PlatformError> window_monitor(const WebWindow& window) {
    return ask<std::optional<MonitorInfo>>(
        window, [l = window.label()](Backend& b) { return b.window_monitor(l); });
}
std::expected<PixelPosition, PlatformError> window_outer_position(const WebWindow& window) {
    return ask<PixelPosition>(window,
                              [l = window.label()](Backend& b) { return b.outer_position(l); });
}
std::expected<NativeWindow, PlatformError> native_window_of(const WebWindow& window) {
    // Both the registry check and the backend call run on the caller's thread, with no hop to the
    // main thread.
    auto core = window.app().core();
    if (!core->has_window(window.label()))
        return std::unexpected(PlatformError::raw_handle_unavailable());
    return core->backend->native_window(window.label());
}

std::expected<WindowFacts, PlatformError> window_facts(const WebWindow& window) {
    return ask<WindowFacts>(window, [l = window.label()](Backend& b) { return b.window_facts(l); });
}
std::expected<void, PlatformError> toggle_maximize_window(const WebWindow& window) {
    return change(window, [l = window.label()](Backend& b) { return b.toggle_maximize(l); });
}
std::expected<PixelRect, PlatformError> webview_bounds(const WebWindow& window) {
    return ask<PixelRect>(window, [l = window.label()](Backend& b) { return b.webview_bounds(l); });
}
std::expected<void, PlatformError> toggle_devtools(const WebWindow& window) {
    // Asked, not queued: a window made without the tools says so.
    auto done =
        ask<bool>(window, [l = window.label()](Backend& b) -> std::expected<bool, PlatformError> {
            if (auto toggled = b.toggle_devtools(l); !toggled)
                return std::unexpected(toggled.error());
            return true;
        });
    if (!done) return std::unexpected(done.error());
    return {};
}
std::expected<void, PlatformError> set_window_menu(const WebWindow& window,
                                                   std::optional<MenuTree> menu,
                                                   MenuActivated on_activate) {
    // The menu and its callback are moved into the closure and live until the queued change runs.
    return change(window, [l = window.label(), menu = std::move(menu), on = std::move(on_activate)](
                              Backend& b) { return b.set_window_menu(l, menu, on); });
}
std::expected<void, PlatformError> popup_window_menu(const WebWindow& window, MenuTree menu,
                                                     std::optional<PixelPosition> at,
                                                     MenuActivated on_activate) {
    return change(window,
                  [l = window.label(), menu = std::move(menu), at, on = std::move(on_activate)](
                      Backend& b) { return b.popup_menu(l, menu, at, on); });
}

// The label is claimed first, and a taken one gives label_taken. On the main thread a failed
// creation releases it and returns the error. From a worker the handle is returned before the
// native window exists, and a later creation failure only releases the label, unreported.
std::expected<WebWindow, PlatformError> open_web_window(const ApplicationHandle& app,
                                                        const std::string& label, WindowUrl url,
                                                        const std::string& title, bool maximized,
                                                        bool visible) {
    auto core = app.core();
    if (!core->register_window(label)) return std::unexpected(PlatformError::label_taken(label));
    WindowDeclaration decl;  // the framework's defaults for everything not given
    decl.label = label;
    decl.url = std::move(url);
    decl.title = title;
    decl.maximized = maximized;
    decl.visible = visible;
    if (core->backend->is_main_thread()) {
        if (auto made = core->create_native(decl); !made) {
            core->unregister_window(label);
            return std::unexpected(made.error());
        }
        return WebWindow(core, label);
    }
    // The declaration is copied into the closure, since the caller's copy is gone by the time the
    // main thread runs it.
    const bool queued = core->post([core, decl] {
        if (auto made = core->create_native(decl); !made) core->unregister_window(decl.label);
    });
    // A refused post releases the claimed label so that it can be used again.
    if (!queued) {
        core->unregister_window(label);
        return std::unexpected(PlatformError::failed_to_receive_message());
    }
    return WebWindow(core, label);
}

// ---- run ----

int run_application(AppBuilder builder, AppContext context, std::unique_ptr<Backend> backend) {
    // The builder's plugins, handler and setup step are moved into the core; the builder is spent.
    auto core = std::make_shared<AppCore>(std::move(context), std::move(backend),
                                          std::move(builder.plugins_), std::move(builder.handler_),
                                          std::move(builder.setup_));
    PageBridgeSetup bridge{
        .invoke_key = random_key(),
        .app_origin = core->backend->app_origin(),
        .catalogue = core->context.catalogue,
        .permissions = core->context.permissions,
        // The core owns the bridge, so the list outlives every call through it.
        .plugins = [plugins = &core->plugins](
                       std::string_view name,
                       CommandCall& call) { return call_plugin(*plugins, name, call); },
        .handler = core->handler,
    };
    // Only a URL-kind front end gives the bridge a frontend address; directory and file lists
    // leave it unset.
    if (const auto& frontend = core->context.build.frontend_dir;
        frontend && frontend->kind == FrontendDist::Kind::Url)
        bridge.frontend_url = frontend->value;
    // The bridge must exist before plugins initialize or any window is made, since create_native
    // asks it for start scripts.
    core->bridge = new_page_bridge(std::move(bridge));

    ApplicationHandle app(core);
    // What this thread spawns from here on, plugins and setup step included,
    // belongs to the application.
    const TaskGroup::Member main_thread(core->tasks);
    // Plugins first: a launch handed to a running instance ends here, before
    // this process ever talks to the display server.
    trace::mark("plugins");
    // Any plugin failure stops the process with 101 before the backend is initialized.
    for (const auto& plugin : core->plugins) {
        if (auto ok = plugin->initialize(app); !ok)
            fatal_stop("error while running application: " + format_debug(ok.error()));
    }
    trace::mark("backend-init");
    // The backend gets a raw pointer; the core outlives it because this function holds the shared
    // pointer until run() returns.
    if (auto ok = core->backend->init(core.get()); !ok)
        fatal_stop("error while running application: " + format_debug(ok.error()));
    trace::mark("backend-ready");
    return core->run();
}

}  // namespace tarvo::framework
