// A configuration that differs from the project's in one field of each kind,
// turned into the window's record by the build tool and compiled as the
// program's own is (see CMakeLists.txt): every change arrives in window main.
#include <gtest/gtest.h>

#include "../../support/project_window.hpp"
#include "../../support/test_app.hpp"
#include "context/main_window.hpp"

using namespace tarvo::framework;
using tarvo::test_support::TestApp;

TEST(GeneratedDeclaration, AChangedConfigurationArrivesInTheWindow) {
    WindowDeclaration expected = tarvo::test_support::project_main_window();
    expected.title = "Tarvo \"variant\" \u00e9";
    expected.width = 900;
    expected.closable = false;
    expected.x = 100;
    expected.y = -50.5;
    expected.url =
        WindowUrl::external(*parse_absolute_url("https://platform.example:8443/main?x=1"));
    expected.theme = WindowTheme::Dark;
    expected.prevent_overflow = OverflowMargin{8, 4};
    expected.background_color = Rgba8{0x10, 0x20, 0x30, 0x80};
    expected.proxy_url = *parse_absolute_url("socks5://127.0.0.1:1080");
    expected.user_agent = "Agent/1";

    auto context = tarvo::test_support::minimal_context();
    context.windows = {tarvo::context::generated::main_window()};
    TestApp app;
    app.start(new_app_builder(), std::move(context));
    const auto window = app.backend->window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->declaration, expected);
    // What the window made of it.
    EXPECT_EQ(window->title, expected.title);
    EXPECT_EQ(window->run.start_url, "https://platform.example:8443/main?x=1");
    EXPECT_EQ(window->rect.size.width, 900u);
    EXPECT_EQ(window->rect.position.x, 100);
    const auto facts = window_facts(*find_window(app.app(), "main"));
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->closable);
    EXPECT_EQ(app.stop(), 0);
}
