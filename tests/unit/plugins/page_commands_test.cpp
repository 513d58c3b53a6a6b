// The framework's page commands as the registered plugins carry them out,
// on the headless backend, from the calling window's side.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "../../support/test_app.hpp"
#include "framework/app/app_core.hpp"
#include "framework/ipc/dispatch.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "framework/plugins/default_builder.hpp"
#include "framework/plugins/path_rules.hpp"

using namespace tarvo::framework;
using nlohmann::json;
using tarvo::test_support::TestApp;

namespace {

// Records what one call saw. `handled` is what call_plugin returned, `answered` is set only if the
// responder fires, and `ok`/`value` are the responder's arguments. A call that is handled but
// never answered leaves `answered` false, and both value() and error() count that as a failure.
struct Outcome {
    bool handled = false;
    bool answered = false;
    bool ok = false;
    json value;
};

// Encodes an RGBA image to PNG bytes with libpng's simplified API, in two passes. The first pass,
// with a null buffer, only reports the size needed; the second writes into a buffer of that size.
// Row stride 0 means packed rows of width*4 bytes, so `image.rgba` must hold width*height*4 bytes.
// A failed write records a test failure but the buffer is still returned.
std::vector<std::uint8_t> png_of(const Image& image) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(
        png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr));
    return out;
}

class PageCommands : public ::testing::Test {
  protected:
    // Starts the app with the default plugin builder on a headless backend with two monitors:
    // DUMMY0 at x=0 and DUMMY1 at x=1920. The window tests rely on DUMMY0 answering as the primary
    // monitor and on DUMMY1 covering x from 1920.
    void SetUp() override {
        app.start(
            default_app_builder(), tarvo::test_support::minimal_context(), [](HeadlessBackend& b) {
                b.set_monitors({headless_monitor("DUMMY0", 0), headless_monitor("DUMMY1", 1920)});
            });
    }
    void TearDown() override { app.stop(); }

    // As the gate hands a granted call over: on the main thread, to the
    // registered plugin of that name, for the calling window.
    Outcome call(std::string_view plugin, std::string_view command, json args = json::object(),
                 const std::string& window = "main") {
        // Shared so that the responder lambda keeps it alive for as long as the plugin holds the
        // responder.
        auto outcome = std::make_shared<Outcome>();
        // Window and webview labels are the same label, and the page URL is always the local index
        // page, so plugins see a call from that window's own page.
        CommandCall c{.command = std::string(command),
                      .args = std::move(args),
                      .window_label = window,
                      .webview_label = window,
                      .page_url = "tarvo://localhost/index.html",
                      .responder = std::make_shared<Responder>([outcome](bool ok, const json& v) {
                          outcome->answered = true;
                          outcome->ok = ok;
                          outcome->value = v;
                      })};
        auto core = app.app().core();
        std::promise<bool> handled;
        // call_plugin runs on the main thread, so it is posted there and this thread blocks on the
        // promise. The by-reference capture of `c`, `plugin` and `handled` holds only because
        // get() waits before this frame ends. An answer the plugin gives after call_plugin returns
        // would not appear in the copy returned below.
        core->post([&] { handled.set_value(call_plugin(core->plugins, plugin, c)); });
        outcome->handled = handled.get_future().get();
        return *outcome;
    }

    // Expects a handled, answered, successful call and returns its answer. On failure the test is
    // marked failed with plugin|command and the answer, but the value is still returned so the
    // caller's own checks run.
    json value(std::string_view plugin, std::string_view command, json args = json::object(),
               const std::string& window = "main") {
        auto o = call(plugin, command, std::move(args), window);
        EXPECT_TRUE(o.handled && o.answered && o.ok) << plugin << "|" << command << ": " << o.value;
        return o.value;
    }

    // Expects an error answer and returns its text: a string answer as it is, any other JSON as
    // its dump.
    std::string error(std::string_view plugin, std::string_view command, json args = json::object(),
                      const std::string& window = "main") {
        auto o = call(plugin, command, std::move(args), window);
        EXPECT_TRUE(o.handled && o.answered && !o.ok)
            << plugin << "|" << command << ": " << o.value;
        return o.value.is_string() ? o.value.get<std::string>() : o.value.dump();
    }

    // What a page would fetch from its channel, in order.
    std::vector<json> fetched(std::uint64_t channel, const std::string& window = "main") {
        std::vector<json> out;
        while (auto v = app.app().take_from_channel(window, channel)) out.push_back(*v);
        return out;
    }

    // Opens a second local window labelled "second". The drain lets the backend finish creating it
    // before any command is called from it.
    void open_second() {
        ASSERT_TRUE(open_web_window(app.app(), "second", WindowUrl::local("index.html"), "Second",
                                    false, true));
        app.backend->drain();
    }

    // A single app per test: started in SetUp, stopped in TearDown.
    TestApp app;
};

}  // namespace

TEST_F(PageCommands, WindowQueriesReadTheCallingWindow) {
    // The expected values are the headless defaults for window main: title Tarvo, 1024x768 both
    // inside and out, light theme, and the flags listed as true or false.
    EXPECT_EQ(value("window", "title"), "Tarvo");
    EXPECT_EQ(value("window", "inner_size"), (json{{"width", 1024}, {"height", 768}}));
    EXPECT_EQ(value("window", "outer_size"), (json{{"width", 1024}, {"height", 768}}));
    const auto at = app.backend->window("main")->rect.position;
    EXPECT_EQ(value("window", "inner_position"), (json{{"x", at.x}, {"y", at.y}}));
    for (const char* yes : {"is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
                            "is_closable", "is_visible", "is_enabled", "is_focused"})
        EXPECT_EQ(value("window", yes), true) << yes;
    for (const char* no : {"is_maximized", "is_minimized", "is_fullscreen", "is_always_on_top"})
        EXPECT_EQ(value("window", no), false) << no;
    EXPECT_EQ(value("window", "theme"), "light");
    EXPECT_EQ(value("window", "primary_monitor")["name"], "DUMMY0");
    // The point 2000,30 lies on DUMMY1, which starts at x=1920. It comes back unchanged, so the
    // cursor position is not made relative to the window or to its monitor.
    app.backend->set_cursor({2000, 30});
    EXPECT_EQ(value("window", "cursor_position"), (json{{"x", 2000}, {"y", 30}}));

    // The toggle answers null and flips the state each time, so two calls leave the window
    // unmaximized again.
    EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
    EXPECT_EQ(value("window", "is_maximized"), true);
    EXPECT_EQ(value("window", "internal_toggle_maximize"), nullptr);
    EXPECT_EQ(value("window", "is_maximized"), false);

    // With no monitors at all, primary_monitor answers null rather than an error.
    app.backend->set_monitors({});
    EXPECT_EQ(value("window", "primary_monitor"), nullptr);
}

TEST_F(PageCommands, WebviewCommandsActOnTheCallingPagesView) {
    // The page's view fills the window: origin 0,0 and the same size as inner_size.
    EXPECT_EQ(value("webview", "webview_position"), (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(value("webview", "webview_size"), (json{{"width", 1024}, {"height", 768}}));
    // Window main is declared without developer tools.
    EXPECT_EQ(error("webview", "internal_toggle_devtools"),
              PlatformError::runtime("the developer tools are turned off for this window").text());
}

TEST_F(PageCommands, EventsReachTheirListenersThroughChannels) {
    open_second();
    // listen answers a listener id. The same event in two windows gets two different ids, checked
    // below.
    const auto in_main = value("event", "listen", {{"event", "cart/changed"}, {"channel", 5}});
    const auto in_second =
        value("event", "listen", {{"event", "cart/changed"}, {"channel", 9}}, "second");
    // A listener on another event; its channel 6 must stay empty after the cart/changed emits.
    value("event", "listen", {{"event", "other"}, {"channel", 6}});
    EXPECT_NE(in_main, in_second);

    // emit answers null at once. Delivery is queued, which is why the drain comes before any
    // fetch.
    EXPECT_EQ(value("event", "emit", {{"event", "cart/changed"}, {"payload", {{"n", 1}}}}),
              nullptr);
    app.backend->drain();
    // A delivered message carries the event name, the id of the listener it matched, the payload
    // and the label of the emitting window.
    EXPECT_EQ(fetched(5), (std::vector<json>{{{"event", "cart/changed"},
                                              {"id", in_main},
                                              {"payload", {{"n", 1}}},
                                              {"source", "main"}}}));
    // A plain emit reaches the matching listeners of every window, here channel 9 in window
    // second.
    EXPECT_EQ(fetched(9, "second").size(), 1u);
    EXPECT_TRUE(fetched(6).empty());
    // The page is woken to fetch: a script naming its channel runs in it.
    const auto scripts = app.backend->window("main")->page_scripts;
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts.back().find("wake(5)"), std::string::npos);
    // A window cannot fetch what another window's page was sent.
    value("event", "emit", {{"event", "cart/changed"}});
    // Channel 9 belongs to window second, so fetching it as main finds nothing. The two fetches
    // after this only empty both queues for the next step.
    EXPECT_TRUE(fetched(9).empty());
    fetched(5);
    fetched(9, "second");

    // emit_to delivers only to listeners in the named window. Main's channel 5 stays empty even
    // though main listens to the same event.
    value("event", "emit_to", {{"window", "second"}, {"event", "cart/changed"}, {"payload", "x"}},
          "second");
    EXPECT_TRUE(fetched(5).empty());
    EXPECT_EQ(fetched(9, "second").at(0)["payload"], "x");

    // unlisten needs both the event and the id. Afterwards only the listener of window second
    // still receives.
    EXPECT_EQ(value("event", "unlisten", {{"event", "cart/changed"}, {"id", in_main}}), nullptr);
    value("event", "emit", {{"event", "cart/changed"}});
    EXPECT_TRUE(fetched(5).empty());
    EXPECT_EQ(fetched(9, "second").size(), 1u);

    // A new document in window second: its listeners and queued data go.
    value("event", "emit", {{"event", "cart/changed"}});
    app.app().core()->post([core = app.app().core()] { core->on_document_replaced("second"); });
    app.backend->drain();
    // Both the queued message and the listener are gone: nothing queued remains and a later emit
    // reaches nothing in that window.
    EXPECT_TRUE(fetched(9, "second").empty());
    value("event", "emit", {{"event", "cart/changed"}});
    EXPECT_TRUE(fetched(9, "second").empty());
}

TEST(PathRules, TextsAsTheDocumentedRulesSay) {
    using namespace path_rules;
    struct Case {
        std::string path, normalized, dir, base, ext;
    };
    // dirname and basename ignore trailing slashes, but dirname does not normalize, hence
    // "a//b/./c/..". An empty path normalizes to ".". A leading ".." collapses at the root
    // ("/../x" to "/x") but stays in relative paths. extname gives only the last suffix without
    // its dot, and is empty for a dot-file such as ".profile".
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", "txt"},
        {"a//b/./c/../d/", "a/b/d", "a//b/./c/..", "d", ""},
        {"/", "/", "/", "/", ""},
        {"", ".", ".", "", ""},
        {"file", "file", ".", "file", ""},
        {"/../x", "/x", "/..", "x", ""},
        {"../../x.tar.gz", "../../x.tar.gz", "../..", "x.tar.gz", "gz"},
        {"/home/u/.profile", "/home/u/.profile", "/home/u", ".profile", ""},
        {"/a/", "/a", "/", "a", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.path), c.normalized) << c.path;
        EXPECT_EQ(dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(basename(c.path), c.base) << c.path;
        EXPECT_EQ(extname(c.path), c.ext) << c.path;
    }
    // The suffix is stripped only when something is left: ".pdf" with suffix ".pdf" keeps its
    // whole name.
    EXPECT_EQ(basename("/a/report.pdf", ".pdf"), "report");
    EXPECT_EQ(basename("/a/.pdf", ".pdf"), ".pdf");
    EXPECT_TRUE(is_absolute("/x"));
    EXPECT_FALSE(is_absolute("x/y"));
    // join skips empty parts and does not restart at an absolute part, then normalizes: "a/b/../c"
    // gives "a/c". No parts gives ".".
    EXPECT_EQ(join({"a", "", "/b", "../c"}), "a/c");
    EXPECT_EQ(join({}), ".");
    // resolve restarts at the rightmost absolute part, dropping "x", then applies "y/../z" to give
    // "/srv/z". Without an absolute part the base is the given working folder, and no parts gives
    // that folder itself.
    EXPECT_EQ(resolve({"x", "/srv", "y/../z"}, "/cwd"), "/srv/z");
    EXPECT_EQ(resolve({"x", "y"}, "/cwd"), "/cwd/x/y");
    EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
}

TEST(PathRules, NamedFoldersFollowTheSessionAndTheBundle) {
    using namespace path_rules;
    const auto tmp = std::filesystem::temp_directory_path() / "tarvo-path-rules";
    std::filesystem::create_directories(tmp / "conf");
    // The desktop's folder file; the comment line in it must be skipped, and the value keeps $HOME
    // to be expanded.
    std::ofstream(tmp / "conf" / "user-dirs.dirs")
        << "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    // XDG_CONFIG_HOME is an absolute setting and is used; XDG_CACHE_HOME is relative and is
    // expected to be ignored.
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (tmp / "conf").string()},
                                           {"XDG_CACHE_HOME", "relative"}};
    // Built from the environment lookup, the home folder, an executable path inside a bundle, the
    // identifier "com.tarvo" and the product name "Tarvo".
    Surroundings around{[&](const char* name) -> std::optional<std::string> {
                            auto it = env.find(name);
                            return it == env.end() ? std::nullopt : std::optional(it->second);
                        },
                        "/home/u", "/opt/Tarvo.app/Contents/MacOS/tarvo", "com.tarvo", "Tarvo"};
    EXPECT_EQ(directory("home", around), "/home/u");
    // The app folders append the identifier, not the product name, to their base folder.
    EXPECT_EQ(directory("appConfig", around), (tmp / "conf" / "com.tarvo").string());
    EXPECT_EQ(directory("appCache", around),
              "/home/u/.cache/com.tarvo");  // a relative setting is ignored
    // XDG_DATA_HOME is unset, so the base falls back to home/.local/share.
    EXPECT_EQ(directory("appData", around), "/home/u/.local/share/com.tarvo");
    EXPECT_EQ(directory("appLog", around), "/home/u/Library/Logs/com.tarvo");
    // Read from user-dirs.dirs with $HOME expanded to the home given above. Pictures, not named in
    // that file, falls back to home/Pictures.
    EXPECT_EQ(directory("downloads", around), "/home/u/Fetched");
    EXPECT_EQ(directory("pictures", around), "/home/u/Pictures");
    EXPECT_EQ(directory("temp", around), "/tmp");
    // Both derive from the executable path: executable is its folder, and resources is the sibling
    // Resources of that folder.
    EXPECT_EQ(directory("resources", around), "/opt/Tarvo.app/Contents/Resources");
    EXPECT_EQ(directory("executable", around), "/opt/Tarvo.app/Contents/MacOS");
    // runtime has no value in these surroundings. Names are matched with their exact case, so
    // "Downloads" is unknown.
    EXPECT_FALSE(directory("runtime", around));
    EXPECT_FALSE(directory("Downloads", around));
    // Every listed name resolves here except runtime.
    for (auto name : directory_names()) {
        if (name != "runtime") {
            EXPECT_TRUE(directory(name, around)) << name;
        }
    }
    std::filesystem::remove_all(tmp);
}

TEST_F(PageCommands, ImagesAreHeldByNumberPerPageUntilClosed) {
    // A 1x2 image: 8 bytes, the second pixel half transparent, so a round trip also has to keep
    // alpha.
    const Image pixels{1, 2, {255, 0, 0, 255, 0, 0, 255, 128}};
    const auto rid = value("image", "new", {{"rgba", pixels.rgba}, {"width", 1}, {"height", 2}});
    EXPECT_EQ(value("image", "size", {{"rid", rid}}), (json{{"width", 1}, {"height", 2}}));
    EXPECT_EQ(value("image", "rgba", {{"rid", rid}}), json(pixels.rgba));

    // Decoding a PNG of the same pixels must give back the exact bytes, including the 128 alpha.
    const auto from_bytes = value("image", "from_bytes", {{"bytes", png_of(pixels)}});
    EXPECT_EQ(value("image", "rgba", {{"rid", from_bytes}}), json(pixels.rgba));
    const auto file = std::filesystem::temp_directory_path() / "tarvo-page-commands.png";
    const auto png = png_of(pixels);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    const auto from_path = value("image", "from_path", {{"path", file.string()}});
    EXPECT_EQ(value("image", "size", {{"rid", from_path}}), (json{{"width", 1}, {"height", 2}}));
    std::filesystem::remove(file);

    open_second();
    // Image numbers belong to the page that made them: window second cannot use main's image.
    EXPECT_EQ(error("image", "size", {{"rid", rid}}, "second"),
              "size: this page holds no image " + rid.dump());
    // resources/close frees the image. After that, both a size query and a second close fail, each
    // with its own message.
    EXPECT_EQ(value("resources", "close", {{"rid", rid}}), nullptr);
    EXPECT_EQ(error("image", "size", {{"rid", rid}}),
              "size: this page holds no image " + rid.dump());
    EXPECT_EQ(error("resources", "close", {{"rid", rid}}),
              "close: this page holds nothing under " + rid.dump());
}

TEST_F(PageCommands, MenusBuildShowAndReportChoices) {
    // menu/new answers an object holding the entry's rid and kind; this helper takes the rid.
    auto rid = [](const json& made) { return made.at("rid"); };
    const auto open = value("menu", "new",
                            {{"kind", "item"},
                             {"id", "open"},
                             {"text", "_Open"},
                             {"accelerator", "Ctrl+O"},
                             {"channel", 11}});
    const auto wrap = value("menu", "new",
                            {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"channel", 12}});
    const auto file =
        value("menu", "new", {{"kind", "submenu"}, {"text", "_File"}, {"items", {rid(open)}}});
    const auto bar = value("menu", "new", {{"kind", "menu"}, {"items", {rid(file)}}});
    EXPECT_EQ(open["kind"], "item");
    // append adds after what the submenu already holds, so items lists open then wrap, each as
    // rid, id and kind.
    EXPECT_EQ(value("menu", "append", {{"rid", rid(file)}, {"items", {rid(wrap)}}}), nullptr);
    EXPECT_EQ(value("menu", "items", {{"rid", rid(file)}}),
              (json{{{"rid", rid(open)}, {"id", "open"}, {"kind", "item"}},
                    {{"rid", rid(wrap)}, {"id", "wrap"}, {"kind", "check"}}}));
    // get searches from the bar through nested submenus by id, and answers null for an unknown id.
    EXPECT_EQ(value("menu", "get", {{"rid", rid(bar)}, {"id", "wrap"}})["rid"], rid(wrap));
    EXPECT_EQ(value("menu", "get", {{"rid", rid(bar)}, {"id", "nope"}}), nullptr);

    EXPECT_EQ(value("menu", "set_as_window_menu", {{"rid", rid(bar)}}), nullptr);
    app.backend->drain();
    // The backend shows the bar's children as top-level entries. Text keeps the mnemonic
    // underscore, and "Ctrl+O" is parsed into key O with the ctrl flag.
    auto shown = *app.backend->window("main")->menu;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "_File");
    ASSERT_EQ(shown[0].children.size(), 2u);
    EXPECT_EQ(shown[0].children[0].accelerator->key, "O");
    EXPECT_TRUE(shown[0].children[0].accelerator->ctrl);

    // A change to a shown entry redraws the bar.
    value("menu", "set_text", {{"rid", rid(open)}, {"text", "Open…"}});
    value("menu", "set_enabled", {{"rid", rid(open)}, {"enabled", false}});
    app.backend->drain();
    shown = *app.backend->window("main")->menu;
    EXPECT_EQ(shown[0].children[0].text, "Open…");
    EXPECT_FALSE(shown[0].children[0].enabled);
    EXPECT_EQ(value("menu", "text", {{"rid", rid(open)}}), "Open…");
    EXPECT_EQ(value("menu", "is_enabled", {{"rid", rid(open)}}), false);

    // The user ticks the check entry: its state follows, and its channel hears.
    app.backend->choose_menu_entry("main", shown[0].children[1].uid, true);
    app.backend->drain();
    app.backend->drain();
    EXPECT_EQ(value("menu", "is_checked", {{"rid", rid(wrap)}}), true);
    // The check entry's channel gets its id and the new state.
    EXPECT_EQ(fetched(12), (std::vector<json>{{{"id", "wrap"}, {"checked", true}}}));

    // remove_at answers the removed entry's descriptor. Inserting it again at position 1 puts it
    // after wrap, and removing wrap then leaves it first.
    EXPECT_EQ(value("menu", "remove_at", {{"rid", rid(file)}, {"position", 0}}),
              (json{{"rid", rid(open)}, {"id", "open"}, {"kind", "item"}}));
    EXPECT_EQ(
        value("menu", "insert", {{"rid", rid(file)}, {"items", {rid(open)}}, {"position", 1}}),
        nullptr);
    EXPECT_EQ(value("menu", "remove", {{"rid", rid(file)}, {"item", rid(wrap)}}), nullptr);
    app.backend->drain();
    EXPECT_EQ(app.backend->window("main")->menu->at(0).children.at(0).text, "Open…");

    // The default menu has three top entries, the second titled _Edit.
    const auto made = value("menu", "create_default");
    const auto parts = value("menu", "items", {{"rid", rid(made)}});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(value("menu", "text", {{"rid", parts[1]["rid"]}}), "_Edit");
    EXPECT_EQ(value("menu", "popup", {{"rid", rid(made)}, {"at", {{"x", 10}, {"y", 20}}}}),
              nullptr);
    app.backend->drain();
    // A popup at a point is recorded on the calling window.
    EXPECT_EQ(app.backend->window("main")->popups.size(), 1u);

    for (const char* mac :
         {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
        // These commands fail on this backend, and each message says they work only on macOS.
        const auto why = error("menu", mac, {{"rid", rid(made)}});
        EXPECT_NE(why.find("only on macOS"), std::string::npos) << why;
    }
}

// Bad arguments from a granted page: a clear error answer each, nothing else.
TEST_F(PageCommands, BadArgumentsGetClearErrors) {
    // A menu item and an image are made first so that cases can pass a number of the wrong kind.
    const auto item = value("menu", "new", {{"kind", "item"}, {"text", "x"}});
    const auto image = value("image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    struct Case {
        const char* plugin;
        const char* command;
        json args;
        std::string error;
    };
    // 9007199254740991 is 2^53-1, the largest whole number a JavaScript number holds exactly, and
    // bounds channels and rids. fetch accepts the whole unsigned 64-bit range. 0x1p64 is 2^64, one
    // above that range, so it is refused as an id and as a byte. A rid given as the text "1" is
    // refused. The from_path message carries the system's error text.
    const std::vector<Case> cases{
        {"window",
         "monitor_from_point",
         {{"x", "1"}, {"y", 2}},
         "monitor_from_point needs the numbers x and y"},
        {"event", "listen", json::array(), "listen: its arguments must be an object"},
        {"event", "listen", {{"channel", 1}}, "listen: `event` must be given (a text)"},
        {"event",
         "listen",
         {{"event", "has space"}, {"channel", 1}},
         "listen: `event` must be 1 to 256 letters, digits, '-', '/', ':' or '_'"},
        {"event",
         "listen",
         {{"event", "e"}, {"channel", -3}},
         "listen: `channel` must be a whole number from 1 to 9007199254740991"},
        {"event",
         "unlisten",
         {{"event", "e"}, {"id", 999}},
         "unlisten: this page has no listener 999 for `e`"},
        {"event",
         "emit_to",
         {{"window", "ghost"}, {"event", "e"}},
         "emit_to: there is no window `ghost`"},
        {"path", "join", {{"paths", {"a", 1}}}, "join: `paths` must be a list of texts"},
        {"path", "basename", {{"path", 5}}, "basename: `path` must be a text"},
        {"path",
         "resolve_directory",
         {{"directory", "appData"}, {"path", "../../etc"}},
         "resolve_directory: `path` must be inside the folder (no leading \"..\")"},
        {"path",
         "resolve_directory",
         {{"directory", "appData"}, {"path", "/etc"}},
         "resolve_directory: `path` must be relative to the folder"},
        {"image",
         "new",
         {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "new: `rgba` must be width x height x 4 bytes (4), not 3"},
        {"image",
         "new",
         {{"rgba", {1, 2, 3, 300}}, {"width", 1}, {"height", 1}},
         "new: `rgba` must be a list of bytes (whole numbers from 0 to 255)"},
        {"image",
         "new",
         {{"rgba", json::array()}, {"width", 0}, {"height", 1}},
         "new: `width` must be a whole number from 1 to 16384"},
        {"image",
         "from_bytes",
         {{"bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}},
         "from_bytes: not a PNG image this program can read (Not a PNG file)"},
        {"image",
         "from_path",
         {{"path", "/nonexistent/x.png"}},
         "from_path: cannot read /nonexistent/x.png: No such file or directory"},
        {"image",
         "size",
         {{"rid", item["rid"]}},
         "size: this page holds no image " + item["rid"].dump()},
        {"resources",
         "close",
         {{"rid", "1"}},
         "close: `rid` must be a whole number from 1 to 9007199254740991"},
        {CHANNEL_PLUGIN_NAME.data(),
         "fetch",
         {{"id", 0x1p64}},
         "fetch: `id` must be a whole number from 0 to 18446744073709551615"},
        {"image",
         "new",
         {{"rgba", {1, 2, 3, 0x1p64}}, {"width", 1}, {"height", 1}},
         "new: `rgba` must be a list of bytes (whole numbers from 0 to 255)"},
        {"menu",
         "new",
         {{"kind", "button"}},
         "new: `kind` must be one of menu, submenu, item, check, separator, icon, predefined"},
        {"menu",
         "new",
         {{"kind", "item"}, {"accelerator", "Hyper+K"}},
         "new: `accelerator`: unknown modifier `Hyper` (Ctrl, Shift, Alt or Super)"},
        {"menu",
         "new",
         {{"kind", "item"}, {"accelerator", "Ctrl+Banana"}},
         "new: `accelerator`: unknown key `Banana` (a character, F1 to F24, or a key name such as "
         "Enter or Up)"},
        {"menu",
         "new",
         {{"kind", "icon"}, {"text", "x"}},
         "new: `icon` must be given for an icon entry (an image number)"},
        {"menu",
         "new",
         {{"kind", "predefined"}, {"action", "explode"}},
         "new: `action` must be one of undo, redo, cut, copy, paste, selectAll, minimize, "
         "maximize, closeWindow, quit"},
        {"menu",
         "new",
         {{"kind", "menu"}, {"items", {image}}},
         "new: `items` must be a list of menu entry numbers this page holds"},
        {"menu",
         "append",
         {{"rid", item["rid"]}, {"items", {item["rid"]}}},
         "append: `rid` must be a menu or a submenu, not an item"},
        {"menu", "is_checked", {{"rid", item["rid"]}}, "is_checked: an item has no checked state"},
        {"menu",
         "set_icon",
         {{"rid", item["rid"]}, {"icon", image}},
         "set_icon: an item has no icon (make an icon entry)"},
        {"menu",
         "set_as_window_menu",
         {{"rid", item["rid"]}},
         "set_as_window_menu: `rid` must be a menu"},
        {"menu", "popup", {{"rid", 424242}}, "popup: this page holds no menu or menu entry 424242"},
    };
    // Each case must give exactly its message, which error() also checks is an error answer.
    for (const auto& c : cases)
        EXPECT_EQ(error(c.plugin, c.command, c.args), c.error) << c.plugin << "|" << c.command;
}
