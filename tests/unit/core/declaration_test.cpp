// The declared window as the backend receives it: each field changed from its
// default shows on the new window, and the default window shows none of them.
// The backend gets the declaration itself, so the fields it only hands on to
// the window system are checked as one record.
#include <gtest/gtest.h>

#include <functional>

#include "../../support/test_app.hpp"

using namespace tarvo::framework;
using tarvo::test_support::TestApp;

namespace {

using Window = HeadlessBackend::Window;

// set edits the context or the main window's declaration; seen reports whether that edit shows on
// the window, where an empty optional means no window was made.
struct Case {
    std::string field;
    std::function<void(AppContext&, WindowDeclaration&)> set;
    std::function<bool(const std::optional<Window>&)> seen;
};

// Starts a fresh application per call, applies set to the first declared window, copies the
// backend's record of window "main", stops, and returns the copy, or nullopt if no such window was
// made.
std::optional<Window> main_window_of(
    const std::function<void(AppContext&, WindowDeclaration&)>& set) {
    auto context = tarvo::test_support::minimal_context();
    // An empty set leaves the default declaration as it is.
    if (set) set(context, context.windows[0]);
    TestApp app;
    app.start(new_app_builder(), std::move(context));
    auto window = app.backend->window("main");
    app.stop();
    return window;
}

}  // namespace

TEST(WindowDeclaration, EveryFieldWithACounterpartReachesTheNewWindow) {
    const std::vector<Case> cases = {
        {"create", [](AppContext&, WindowDeclaration& d) { d.create = false; },
         [](const std::optional<Window>& w) { return !w; }},
        {"url",
         [](AppContext&, WindowDeclaration& d) {
             d.url = WindowUrl::external(*parse_absolute_url("https://p.example/main"));
         },
         [](const std::optional<Window>& w) {
             return w && w->run.start_url == "https://p.example/main";
         }},
        {"x and y",
         [](AppContext&, WindowDeclaration& d) {
             d.x = 100;
             d.y = 50;
         },
         [](const std::optional<Window>& w) {
             return w && w->rect.position == PixelPosition{100, 50};
         }},
        {"center", [](AppContext&, WindowDeclaration& d) { d.center = true; },
         [](const std::optional<Window>& w) {
             // Centered on the 1920x1080 screen that the fullscreen case shows: (1920 - 1024) / 2
             // = 448 and (1080 - 768) / 2 = 156 for the default 1024x768 window.
             return w && w->rect.position == PixelPosition{448, 156};
         }},
        {"preventOverflow",
         [](AppContext&, WindowDeclaration& d) {
             d.width = 3000;
             d.x = 1000;
             d.y = 0;
             // Margins of 100 and 80 on the 1920x1080 screen: width 3000 comes back as 1820 (1920
             // - 100) and x moves from 1000 to 100, while height 768 and y 0 already fit.
             d.prevent_overflow = std::pair<std::uint32_t, std::uint32_t>{100, 80};
         },
         [](const std::optional<Window>& w) {
             return w && w->rect.size == PixelSize{1820, 768} &&
                    w->rect.position == PixelPosition{100, 0};
         }},
        {"fullscreen", [](AppContext&, WindowDeclaration& d) { d.fullscreen = true; },
         [](const std::optional<Window>& w) {
             return w && w->fullscreen && w->rect == PixelRect{{0, 0}, {1920, 1080}};
         }},
        {"title", [](AppContext&, WindowDeclaration& d) { d.title = "Other"; },
         [](const std::optional<Window>& w) { return w && w->title == "Other"; }},
        {"maximized", [](AppContext&, WindowDeclaration& d) { d.maximized = true; },
         [](const std::optional<Window>& w) { return w && w->maximized; }},
        {"visible", [](AppContext&, WindowDeclaration& d) { d.visible = false; },
         [](const std::optional<Window>& w) { return w && !w->visible; }},
        {"decorations", [](AppContext&, WindowDeclaration& d) { d.decorations = false; },
         [](const std::optional<Window>& w) { return w && !w->decorations; }},
        {"width", [](AppContext&, WindowDeclaration& d) { d.width = 900; },
         [](const std::optional<Window>& w) { return w && w->rect.size.width == 900; }},
        {"freezePrototype",
         [](AppContext& c, WindowDeclaration&) { c.security.freeze_prototype = true; },
         [](const std::optional<Window>& w) {
             // Right after the framework's own scripts, before any other.
             return w && w->run.start_scripts.size() > 3 &&
                    w->run.start_scripts[3].find("Object.freeze(Object.prototype)") !=
                        std::string::npos;
         }},
    };
    // Each case must also fail on the default window, so a check that would pass on any window is
    // caught.
    const auto plain = main_window_of({});
    ASSERT_TRUE(plain);
    for (const auto& c : cases) {
        EXPECT_FALSE(c.seen(plain)) << c.field << " shows on a window that did not ask for it";
        EXPECT_TRUE(c.seen(main_window_of(c.set))) << c.field;
    }
}

TEST(WindowDeclaration, TheBackendGetsTheDeclarationAsItIs) {
    // Captured by reference and assigned at the end of set, so it holds the whole declaration,
    // including untouched defaults.
    WindowDeclaration changed;
    const auto set = [&changed](AppContext&, WindowDeclaration& d) {
        d.user_agent = "Agent/1";
        d.drag_drop_enabled = false;
        d.max_width = 1200;
        d.max_height = 900;
        d.resizable = false;
        d.maximizable = false;
        d.minimizable = false;
        d.closable = false;
        d.focus = false;
        d.focusable = false;
        d.transparent = true;
        d.always_on_bottom = true;
        d.visible_on_all_workspaces = true;
        d.skip_taskbar = true;
        d.theme = WindowTheme::Dark;
        d.shadow = false;
        d.incognito = true;
        d.proxy_url = *parse_absolute_url("http://127.0.0.1:3128");
        d.zoom_hotkeys_enabled = true;
        d.devtools = true;
        d.background_color = Rgba8{1, 2, 3, 255};
        d.javascript_disabled = true;
        changed = d;
    };
    const auto window = main_window_of(set);
    ASSERT_TRUE(window);
    // Compared as one record because the backend only hands these fields on to the window system.
    EXPECT_EQ(window->declaration, changed);
    // Differs from the default declaration, so the equality above does not hold trivially.
    EXPECT_NE(window->declaration, main_window_of({})->declaration);
}
