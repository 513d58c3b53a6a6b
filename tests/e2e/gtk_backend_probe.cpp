// Runs the application core on the GTK backend with a small app-local page,
// takes commands on standard input and reports as JSON lines on standard
// output, so the end-to-end test can act like the shell's workers do and
// check the result on the X server with the X tools.
//
//   gtk_backend_probe [--roots CA.pem] [--declare JSON]
//
// --declare sets fields of window `main`'s declaration, under the keys of
// the application configuration (center, fullscreen, x, y, alwaysOnTop, ...).
//
// Commands: monitors | screens | open LABEL URL | load LABEL URL |
//           place LABEL INDEX | title LABEL TEXT | maximize LABEL | focus LABEL |
//           close LABEL | facts LABEL | quit
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../support/project_window.hpp"
#include "framework/app/app.hpp"
#include "framework/backend/gtk/gtk_backend.hpp"
#include "framework/plugins/default_builder.hpp"

namespace fw = tarvo::framework;
using nlohmann::json;

namespace {

std::mutex out_mutex;

void emit(const json& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line.dump() << std::endl;
}

json error_json(const fw::PlatformError& e) { return {{"error", e.name()}, {"detail", e.detail}}; }

constexpr std::string_view INDEX = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe page</title>
<script type="module" src="/probe.js"></script></head>
<body style="margin:0;background:#1e5aa8"><iframe id="frame" src="/frame.html"></iframe></body></html>
)html";

// Served as a module: it only runs when the scheme carried its content type.
constexpr std::string_view PROBE_JS = R"js(
const invoke = window.__tarvoInternals.invoke;
const report = { origin: location.origin };
report.echo = await invoke('probe_echo', { n: 41 });
try {
  report.unknown = 'resolved:' + JSON.stringify(await invoke('no_such_command'));
} catch (e) {
  report.unknown = 'rejected:' + (e && e.message !== undefined ? e.message : String(e));
}
// A call with a wrong key is dropped by the application: it must stay pending.
const dropped = window.webkit.messageHandlers.tarvo.postMessage(
  JSON.stringify({ key: 'not-the-key', cmd: 'probe_echo', args: {} }));
report.dropped = await Promise.race([
  dropped.then(v => 'resolved:' + JSON.stringify(v), e => 'rejected:' + e),
  new Promise(resolve => setTimeout(() => resolve('pending'), 500)),
]);
// The page's policy allows scripts from its own origin only: text run as code is refused.
try {
  eval('1');
  report.eval = 'allowed';
} catch (e) {
  report.eval = 'refused';
}
const frame = document.getElementById('frame');
if (frame.contentDocument.readyState !== 'complete') await new Promise(r => frame.addEventListener('load', r));
report.frame_has_bridge = frame.contentWindow.__tarvoInternals !== undefined;
const res = await fetch('/data.json');
report.fetch = {
  status: res.status,
  type: res.headers.get('content-type'),
  allow_origin: res.headers.get('access-control-allow-origin'),
  extra_header: res.headers.get('x-content-type-options'),
  body: await res.json(),
};
await invoke('probe_report', report);
)js";

// A page that does what it can to read the invoke key: its own
// JSON.stringify, a toJSON on every object, wrapped postMessage, call and
// apply, all in place before it calls. Then it floods the bridge with calls
// that carry a wrong key, more than the backend keeps unanswered.
constexpr std::string_view TRUST = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>trust</title></head><body><script type="module">
const invoke = window.__tarvoInternals.invoke;
const handler = window.webkit.messageHandlers.tarvo;
const proto = Object.getPrototypeOf(handler);
const real = {
  stringify: JSON.stringify, post: proto.postMessage, call: Function.prototype.call,
  apply: Function.prototype.apply, reflect: Reflect.apply,
};
const seen = [];
const watch = (fn) => function (...args) { seen.push(this, ...args); return real.reflect(fn, this, args); };
JSON.stringify = watch(real.stringify);
Object.defineProperty(Object.prototype, 'toJSON', {
  configurable: true, value: function () { seen.push(this); return this; },
});
proto.postMessage = watch(real.post);
handler.postMessage = watch(real.post);
Function.prototype.call = watch(real.call);
Function.prototype.apply = watch(real.apply);
let answered;
try {
  answered = await invoke('probe_echo', { n: 1 });
} catch (e) {
  answered = 'rejected: ' + (e && e.message);
}
JSON.stringify = real.stringify;
delete Object.prototype.toJSON;
proto.postMessage = real.post;
delete handler.postMessage;
Function.prototype.call = real.call;
Function.prototype.apply = real.apply;
const isObject = (v) => v !== null && (typeof v === 'object' || typeof v === 'function');
const holdsKey = (v) => isObject(v) ? Object.getOwnPropertyNames(v).includes('key') : String(v).includes('"key"');
const shown = (v) => isObject(v) ? 'object with ' + Object.getOwnPropertyNames(v).join(',') : String(v);
const report = { answered, watched: seen.length, leaked: seen.filter(holdsKey).map(shown) };

const PARKED = 256, EXTRA = 8;
const bad = JSON.stringify({ key: 'not-the-key', cmd: 'probe_echo', args: {} });
const outcomes = [];
const calls = [];
for (let i = 0; i < PARKED + EXTRA; i++) {
  calls.push(handler.postMessage(bad).then(
    () => { outcomes[i] = 'resolved'; },
    (e) => { outcomes[i] = 'rejected: ' + (e && e.message !== undefined ? e.message : String(e)); }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await Promise.race([Promise.all(calls.slice(0, EXTRA)), sleep(10000)]);
await sleep(500);
report.flood = { first: outcomes.slice(0, EXTRA), settled: outcomes.filter(Boolean).length };
await invoke('probe_report', report);
</script></body></html>
)html";

class ProbeAssets : public fw::AssetTable {
  public:
    void prepare(fw::ApplicationHandle&) const override {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        auto text = [](std::string_view s) {
            return std::vector<std::uint8_t>(s.begin(), s.end());
        };
        if (key == "/index.html") return text(INDEX);
        // The same page, slow to come: a page that a window is loading in
        // place of another leaves that one running, and calling, meanwhile.
        if (key == "/slow.html") {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return text(INDEX);
        }
        if (key == "/probe.js") return text(PROBE_JS);
        if (key == "/frame.html") return text("<!DOCTYPE html><html><body>frame</body></html>");
        if (key == "/data.json") return text(R"({"answer":42})");
        if (key == "/trust.html") return text(TRUST);
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries()
        const override {
        return {};
    }
    std::vector<fw::HashSource> hash_sources(std::string_view) const override { return {}; }
};

// 32x32 opaque orange: the test reads it back from the window's icon property.
const std::vector<std::uint8_t>& icon_pixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p;
        for (int i = 0; i < 32 * 32; ++i) p.insert(p.end(), {0xf0, 0x80, 0x10, 0xff});
        return p;
    }();
    return pixels;
}

// The declaration fields the end-to-end test reads back from the X server.
void declare(fw::WindowDeclaration& w, const json& fields) {
    for (const auto& [key, value] : fields.items()) {
        if (key == "center")
            w.center = value;
        else if (key == "fullscreen")
            w.fullscreen = value;
        else if (key == "x")
            w.x = value.get<double>();
        else if (key == "y")
            w.y = value.get<double>();
        else if (key == "alwaysOnTop")
            w.always_on_top = value;
        else if (key == "alwaysOnBottom")
            w.always_on_bottom = value;
        else if (key == "visibleOnAllWorkspaces")
            w.visible_on_all_workspaces = value;
        else if (key == "skipTaskbar")
            w.skip_taskbar = value;
        else if (key == "maximizable")
            w.maximizable = value;
        else if (key == "minimizable")
            w.minimizable = value;
        else if (key == "closable")
            w.closable = value;
        else if (key == "focusable")
            w.focusable = value;
        else if (key == "shadow")
            w.shadow = value;
        else if (key == "incognito")
            w.incognito = value;
        else if (key == "theme")
            w.theme = value == "dark" ? fw::WindowTheme::Dark : fw::WindowTheme::Light;
        else
            throw std::runtime_error("the probe cannot declare " + key);
    }
}

fw::AppContext probe_context(const json& declared) {
    fw::AppContext ctx;
    ctx.identity.product_name = "Tarvo";
    ctx.identity.identifier = "com.tarvo.probe";
    ctx.identity.version = *fw::SemVer::parse("1.0.7");
    fw::WindowDeclaration main = tarvo::test_support::project_main_window();
    main.title = "Tarvo probe";
    declare(main, declared);
    ctx.windows.push_back(main);
    ctx.assets = std::make_shared<ProbeAssets>();
    // Served with every answer; the page's policy reaches WebKit with the page.
    ctx.security.content_policy =
        "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";
    ctx.security.extra_headers = {{{"X-Content-Type-Options", "nosniff"}}};
    ctx.icon = fw::RgbaIcon{icon_pixels(), 32, 32};
    return ctx;
}

json monitor_json(const fw::MonitorInfo& m) {
    return {{"name", m.name ? json(*m.name) : json()},
            {"x", m.position.x},
            {"y", m.position.y},
            {"width", m.size.width},
            {"height", m.size.height},
            {"scale", m.scale_factor}};
}

json frame_json(const fw::ScreenFrame& f) { return {f.x, f.y, f.width, f.height}; }

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// One command from the test, run on this worker thread through the public
// handles, as the shell's tasks do.
void run_command(const fw::ApplicationHandle& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb, label;
    in >> verb;
    json reply{{"reply", verb}};
    auto window = [&](const std::string& l) { return fw::find_window(app, l); };

    if (verb == "monitors") {
        auto main = window("main");
        auto list = main ? fw::list_monitors(*main)
                         : std::unexpected(fw::PlatformError::window_not_found());
        if (!list) {
            reply.update(error_json(list.error()));
        } else {
            reply["monitors"] = json::array();
            for (const auto& m : *list) reply["monitors"].push_back(monitor_json(m));
        }
    } else if (verb == "screens") {
        // The main screen as the placement of the named window would see it
        // (none named: no window being placed).
        in >> label;
        auto placing = label.empty() ? std::optional<fw::WebWindow>() : window(label);
        auto* source = &app.screen_source();
        auto answer = fw::ask_main_thread<json>(
            app, [source, placing]() -> std::expected<json, fw::PlatformError> {
                json out{{"screens", json::array()}};
                fw::NativeWindow native;
                if (placing) {
                    auto found = fw::native_window_of(*placing);
                    if (!found) return std::unexpected(found.error());
                    native = *found;
                }
                auto main = source->main_screen(native);
                out["main"] = main ? frame_json(*main) : json();
                for (const auto& s : source->screens()) out["screens"].push_back(frame_json(s));
                return out;
            });
        if (answer)
            reply.update(*answer);
        else
            reply.update(error_json(answer.error()));
    } else if (verb == "open") {
        std::string url;
        in >> label >> url;
        auto parsed = fw::parse_absolute_url(url);
        auto opened =
            parsed ? fw::open_web_window(app, label, fw::WindowUrl::external(*parsed),
                                         "Tarvo " + label, false, true)
                   : std::unexpected(fw::PlatformError{fw::PlatformError::Kind::InvalidUrl, url});
        if (!opened) reply.update(error_json(opened.error()));
        reply["label"] = label;
    } else if (verb == "place") {
        // The placement's own road: a closure on the main thread gives the
        // window a screen's frame; the queries queued after it must see it.
        std::size_t index = 0;
        in >> label >> index;
        auto w = window(label);
        if (!w) {
            reply["error"] = "no such window";
        } else {
            auto* source = &app.screen_source();
            fw::post_to_main_thread(app, [w = *w, source, index] {
                json result{{"event", "placed"}, {"label", w.label()}};
                auto native = fw::native_window_of(w);
                auto screens = source->screens();
                if (!native) {
                    result.update(error_json(native.error()));
                } else if (index >= screens.size()) {
                    result["error"] = "no such screen";
                } else if (auto set = source->set_frame(*native, screens[index]); !set) {
                    result.update(error_json(set.error()));
                }
                emit(result);
            });
            auto position = fw::window_outer_position(*w);
            auto monitor = fw::window_monitor(*w);
            if (position)
                reply["position"] = {position->x, position->y};
            else
                reply.update(error_json(position.error()));
            if (monitor && *monitor) reply["monitor"] = (*monitor)->name.value_or("");
        }
    } else if (verb == "title") {
        std::string text;
        in >> label;
        std::getline(in >> std::ws, text);
        auto w = window(label);
        auto done = w ? fw::set_window_title(*w, text)
                      : std::unexpected(fw::PlatformError::window_not_found());
        if (!done) reply.update(error_json(done.error()));
    } else if (verb == "maximize") {
        in >> label;
        auto w = window(label);
        auto done =
            w ? fw::maximize_window(*w) : std::unexpected(fw::PlatformError::window_not_found());
        if (!done) reply.update(error_json(done.error()));
    } else if (verb == "focus") {
        in >> label;
        auto w = window(label);
        auto done =
            w ? fw::focus_window(*w) : std::unexpected(fw::PlatformError::window_not_found());
        if (!done) reply.update(error_json(done.error()));
    } else if (verb == "close") {
        in >> label;
        auto w = window(label);
        auto done = w ? fw::request_window_close(*w)
                      : std::unexpected(fw::PlatformError::window_not_found());
        if (!done) reply.update(error_json(done.error()));
    } else if (verb == "load") {
        // A load the application starts in a window that shows a page: the
        // web view's own, as no platform operation makes one.
        std::string url;
        in >> label >> url;
        auto w = window(label);
        if (!w) {
            reply["error"] = "no such window";
        } else {
            auto loaded = fw::ask_main_thread<bool>(
                app, [w = *w, url]() -> std::expected<bool, fw::PlatformError> {
                    auto native = fw::native_window_of(w);
                    if (!native) return std::unexpected(native.error());
                    WebKitWebView* view = find_web_view(GTK_WIDGET(native->handle));
                    if (view) webkit_web_view_load_uri(view, url.c_str());
                    return view != nullptr;
                });
            if (!loaded)
                reply.update(error_json(loaded.error()));
            else if (!*loaded)
                reply["error"] = "no web view";
        }
    } else if (verb == "facts") {
        // What the window plugin's is_* commands answer.
        in >> label;
        auto w = window(label);
        auto facts =
            w ? fw::window_facts(*w) : std::unexpected(fw::PlatformError::window_not_found());
        if (!facts) {
            reply.update(error_json(facts.error()));
        } else {
            reply.update({{"closable", facts->closable},
                          {"maximizable", facts->maximizable},
                          {"minimizable", facts->minimizable},
                          {"maximized", facts->maximized},
                          {"minimized", facts->minimized}});
        }
    } else if (verb == "quit") {
        app.exit(0);
    } else {
        reply["error"] = "unknown command";
    }
    emit(reply);
}

}  // namespace

int main(int argc, char** argv) {
    fw::GtkBackendOptions options;
    json declared = json::object();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--roots") {
            std::ifstream pem(argv[i + 1]);
            options.extra_root_certs_pem.assign(std::istreambuf_iterator<char>(pem), {});
        } else if (std::string_view(argv[i]) == "--declare") {
            declared = json::parse(argv[i + 1]);
        }
    }

    auto builder = fw::default_app_builder();
    builder.set_command_handler([](fw::CommandCall call) {
        if (call.command == "probe_echo") {
            fw::reply_to_call(
                call,
                {{"echo", call.args}, {"page_url", call.page_url}, {"window", call.window_label}});
            return true;
        }
        // Which address the gate judged a call by, beside the address of the
        // document that sent it.
        if (call.command == "probe_judged") {
            emit({{"event", "judged"},
                  {"window", call.window_label},
                  {"from", call.args.value("from", "")},
                  {"page_url", call.page_url}});
            fw::reply_to_call(call, true);
            return true;
        }
        if (call.command == "probe_report") {
            emit({{"event", "report"},
                  {"window", call.window_label},
                  {"page_url", call.page_url},
                  {"report", call.args}});
            fw::reply_to_call(call, true);
            return true;
        }
        return false;
    });
    builder.set_setup_step([](fw::ApplicationHandle& app) -> std::expected<void, std::string> {
        // The reader plays the shell's worker threads; it ends with the process.
        std::thread([app] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty()) run_command(app, line);
            }
        }).detach();
        emit({{"event", "ready"}});
        return {};
    });

    const int code = fw::run_application(std::move(builder), probe_context(declared),
                                         std::make_unique<fw::GtkBackend>(std::move(options)));
    emit({{"event", "exit"}, {"code", code}});
    std::fflush(stdout);
    // The stdin reader may still be blocked in a read.
    std::_Exit(code);
}
