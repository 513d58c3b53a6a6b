// The declared window as the backend receives it: each field changed from its
// default shows on the new window, and the default window shows none of them.
#include <gtest/gtest.h>

#include <functional>

#include "../../support/test_app.hpp"

using namespace tarvo::framework;
using tarvo::test_support::TestApp;

namespace {

using Window = HeadlessBackend::Window;

struct Case {
    std::string field;
    std::function<void(AppContext&, WindowDeclaration&)> set;
    std::function<bool(const std::optional<Window>&)> seen;
};

std::optional<Window> main_window_of(const std::function<void(AppContext&, WindowDeclaration&)>& set) {
    auto context = tarvo::test_support::minimal_context();
    if (set) set(context, context.windows[0]);
    TestApp app;
    app.start(new_app_builder(), std::move(context));
    auto window = app.backend->window("main");
    app.stop();
    return window;
}

// Shorthands for the many fields that reach the description as they are.
Case flag(std::string field, std::function<void(WindowDeclaration&)> set, std::function<bool(const NativeWindowSpec&)> seen) {
    return {std::move(field), [set](AppContext&, WindowDeclaration& d) { set(d); },
            [seen](const std::optional<Window>& w) { return w && seen(w->desc); }};
}

}  // namespace

TEST(WindowDeclaration, EveryFieldWithACounterpartReachesTheNewWindow) {
    using Theme = WindowDeclaration::Theme;
    const std::vector<Case> cases = {
        {"create", [](AppContext&, WindowDeclaration& d) { d.create = false; },
         [](const std::optional<Window>& w) { return !w; }},
        {"url", [](AppContext&, WindowDeclaration& d) { d.url = WindowUrl::external(*parse_absolute_url("https://p.example/main")); },
         [](const std::optional<Window>& w) { return w && w->desc.start_url == "https://p.example/main"; }},
        {"x and y", [](AppContext&, WindowDeclaration& d) { d.x = 100; d.y = 50; },
         [](const std::optional<Window>& w) { return w && w->rect.position == PixelPosition{100, 50}; }},
        {"center", [](AppContext&, WindowDeclaration& d) { d.center = true; },
         [](const std::optional<Window>& w) { return w && w->rect.position == PixelPosition{448, 156}; }},
        {"preventOverflow",
         [](AppContext&, WindowDeclaration& d) {
             d.width = 3000;
             d.x = 1000;
             d.y = 0;
             d.prevent_overflow = std::pair<std::uint32_t, std::uint32_t>{100, 80};
         },
         [](const std::optional<Window>& w) {
             return w && w->rect.size == PixelSize{1820, 768} && w->rect.position == PixelPosition{100, 0};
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
        flag("maxWidth", [](auto& d) { d.max_width = 1200; }, [](auto& s) { return s.max_width == 1200.0; }),
        flag("maxHeight", [](auto& d) { d.max_height = 900; }, [](auto& s) { return s.max_height == 900.0; }),
        flag("resizable", [](auto& d) { d.resizable = false; }, [](auto& s) { return !s.resizable; }),
        flag("maximizable", [](auto& d) { d.maximizable = false; }, [](auto& s) { return !s.maximizable; }),
        flag("minimizable", [](auto& d) { d.minimizable = false; }, [](auto& s) { return !s.minimizable; }),
        flag("closable", [](auto& d) { d.closable = false; }, [](auto& s) { return !s.closable; }),
        flag("focus", [](auto& d) { d.focus = false; }, [](auto& s) { return !s.focus && s.focusable; }),
        // A window that cannot take the focus does not take it when shown either.
        flag("focusable", [](auto& d) { d.focusable = false; }, [](auto& s) { return !s.focusable && !s.focus; }),
        flag("transparent", [](auto& d) { d.transparent = true; }, [](auto& s) { return s.transparent; }),
        flag("alwaysOnTop", [](auto& d) { d.always_on_top = true; }, [](auto& s) { return s.always_on_top; }),
        flag("alwaysOnBottom", [](auto& d) { d.always_on_bottom = true; }, [](auto& s) { return s.always_on_bottom; }),
        flag("visibleOnAllWorkspaces", [](auto& d) { d.visible_on_all_workspaces = true; },
             [](auto& s) { return s.visible_on_all_workspaces; }),
        flag("skipTaskbar", [](auto& d) { d.skip_taskbar = true; }, [](auto& s) { return s.skip_taskbar; }),
        flag("shadow", [](auto& d) { d.shadow = false; }, [](auto& s) { return !s.shadow; }),
        flag("theme", [](auto& d) { d.theme = Theme::Dark; }, [](auto& s) { return s.theme == Theme::Dark; }),
        flag("devtools", [](auto& d) { d.devtools = true; }, [](auto& s) { return s.devtools; }),
        flag("userAgent", [](auto& d) { d.user_agent = "Agent/1"; }, [](auto& s) { return s.user_agent == "Agent/1"; }),
        flag("dragDropEnabled", [](auto& d) { d.drag_drop_enabled = false; }, [](auto& s) { return !s.drag_drop_enabled; }),
        flag("incognito", [](auto& d) { d.incognito = true; }, [](auto& s) { return s.incognito; }),
        flag("proxyUrl", [](auto& d) { d.proxy_url = *parse_absolute_url("http://127.0.0.1:3128"); },
             [](auto& s) { return s.proxy_url && s.proxy_url->starts_with("http://127.0.0.1:3128"); }),
        flag("zoomHotkeysEnabled", [](auto& d) { d.zoom_hotkeys_enabled = true; }, [](auto& s) { return s.zoom_hotkeys_enabled; }),
        flag("backgroundColor", [](auto& d) { d.background_color = Rgba8{1, 2, 3, 255}; },
             [](auto& s) { return s.background_color && s.background_color->g == 2; }),
        flag("javascriptDisabled", [](auto& d) { d.javascript_disabled = true; }, [](auto& s) { return s.javascript_disabled; }),
        {"freezePrototype", [](AppContext& c, WindowDeclaration&) { c.security.freeze_prototype = true; },
         [](const std::optional<Window>& w) {
             // Right after the framework's own scripts, before any other.
             return w && w->desc.start_scripts.size() > 3 &&
                    w->desc.start_scripts[3].find("Object.freeze(Object.prototype)") != std::string::npos;
         }},
    };
    const auto plain = main_window_of({});
    ASSERT_TRUE(plain);
    for (const auto& c : cases) {
        EXPECT_FALSE(c.seen(plain)) << c.field << " shows on a window that did not ask for it";
        EXPECT_TRUE(c.seen(main_window_of(c.set))) << c.field;
    }
}
