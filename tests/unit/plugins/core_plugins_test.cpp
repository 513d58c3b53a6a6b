/*
 * Runs the framework's core plugins against a headless test application whose backend has two
 * monitors, one at x 0 and one at x 1920. The fixture's run builds a CommandCall for a chosen
 * window and posts the plugin's handle_command to the main thread. It waits on a promise for
 * whether the command was handled and captures the responder's answer in a shared Outcome. value
 * wraps run for calls that must succeed. The tests cover the registration order and the app,
 * window, webview and channel plugins, including failures and unhandled commands.
 */
#include "framework/plugins/core_plugins.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../../support/test_app.hpp"
#include "framework/ipc/dispatch.hpp"
#include "framework/plugins/default_builder.hpp"

using namespace tarvo::framework;
using tarvo::test_support::TestApp;

namespace {

// The responder fills this in. answered stays false when no answer came, and value holds either
// the result or the error text, depending on ok.
struct Outcome {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
};

class CorePlugins : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument sets up the headless backend with the two monitors.
        app.start(
            default_app_builder(), tarvo::test_support::minimal_context(), [](HeadlessBackend& b) {
                b.set_monitors({headless_monitor("DUMMY0", 0), headless_monitor("DUMMY1", 1920)});
            });
    }
    void TearDown() override { app.stop(); }

    // Runs a command the way the gate hands it over: on the main thread, for
    // the calling window.
    std::pair<bool, Outcome> run(Plugin& plugin, std::string_view command,
                                 nlohmann::json args = nlohmann::json::object(),
                                 std::string window = "main") {
        auto handle = app.app();
        // initialize runs on every call of run, so one plugin object serves several calls within a
        // test.
        EXPECT_TRUE(plugin.initialize(handle));
        // Held by a shared pointer because the responder lambda captures it by value.
        auto outcome = std::make_shared<Outcome>();
        // The web view carries the window's label, and the page is the app-local index page.
        CommandCall call{
            .command = std::string(command),
            .args = std::move(args),
            .window_label = window,
            .webview_label = window,
            .page_url = "tarvo://localhost/index.html",
            .responder = std::make_shared<Responder>(
                [outcome](bool ok, const nlohmann::json& v) { *outcome = {true, ok, v}; })};
        // get() blocks the test thread until the main-thread task has set the value.
        std::promise<bool> handled;
        post_to_main_thread(handle,
                            [&] { handled.set_value(plugin.handle_command(command, call)); });
        // The Outcome is copied after handle_command has returned, so only an answer given by then
        // is seen. A false first element means the plugin did not take the command.
        return {handled.get_future().get(), *outcome};
    }

    nlohmann::json value(Plugin& plugin, std::string_view command,
                         nlohmann::json args = nlohmann::json::object()) {
        const auto [handled, outcome] = run(plugin, command, std::move(args));
        // A failed call is reported with the command name and the answer it gave.
        EXPECT_TRUE(handled && outcome.answered && outcome.ok) << command << " " << outcome.value;
        return outcome.value;
    }

    TestApp app;
};

}  // namespace

// Core plugins come first, in this order, and the channel plugin comes last.
TEST_F(CorePlugins, AreRegisteredUnderTheFrameworkNamesInOrderByTheDefaultBuilder) {
    const std::vector<std::string> expected{"path",    "event", "window",
                                            "webview", "app",   "resources",
                                            "image",   "menu",  std::string(CHANNEL_PLUGIN_NAME)};
    std::vector<std::string> names;
    for (const auto& p : core_plugins()) names.emplace_back(p->name());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(default_app_builder().plugin_names(), expected);
}

TEST_F(CorePlugins, AppAnswersItsQueriesFromTheContext) {
    AppPlugin plugin;
    EXPECT_EQ(value(plugin, "version"), "1.0.7");
    EXPECT_EQ(value(plugin, "name"), "Tarvo");
    EXPECT_EQ(value(plugin, "identifier"), "com.tarvo.test");
    EXPECT_EQ(value(plugin, "framework_version"), TARVO_PROJECT_VERSION);
    // Null, because the path of the test binary lies in no bundle.
    EXPECT_EQ(value(plugin, "bundle_type"), nullptr);  // the test binary is not inside a bundle
    // app_hide is not handled, so the first element of run's result is false.
    EXPECT_FALSE(run(plugin, "app_hide").first);
    // Only a Contents/MacOS path inside a folder ending in .app gives app. The same layout under a
    // plain folder gives nothing.
    EXPECT_EQ(bundle_type_of("/Applications/Tarvo.app/Contents/MacOS/tarvo"), "app");
    EXPECT_EQ(bundle_type_of("/usr/bin/tarvo"), std::nullopt);
    EXPECT_EQ(bundle_type_of("/x/Contents/MacOS/tarvo"), std::nullopt);
}

TEST_F(CorePlugins, WindowActsOnTheCallingWindow) {
    WindowPlugin plugin;
    EXPECT_EQ(value(plugin, "get_all_windows"), nlohmann::json::array({"main"}));
    EXPECT_EQ(value(plugin, "available_monitors").size(), 2u);
    // The calling window main lies on the first monitor.
    EXPECT_EQ(value(plugin, "current_monitor")["name"], "DUMMY0");
    EXPECT_EQ(value(plugin, "scale_factor"), 1.0);
    const auto at = app.backend->window("main")->rect.position;
    EXPECT_EQ(value(plugin, "outer_position"), (nlohmann::json{{"x", at.x}, {"y", at.y}}));
    // x 1920 is the second monitor's left edge, so the point falls on it. x -1 lies left of both
    // monitors and gives null.
    const auto second = value(plugin, "monitor_from_point", {{"x", 1920}, {"y", 5}});
    EXPECT_EQ(second["name"], "DUMMY1");
    EXPECT_EQ(second["workArea"]["position"]["x"], 1920);
    EXPECT_EQ(value(plugin, "monitor_from_point", {{"x", -1}, {"y", 5}}), nullptr);

    // maximize answers null at once. The change shows on the backend only after drain has run the
    // queued work.
    EXPECT_EQ(value(plugin, "maximize"), nullptr);
    app.backend->drain();
    EXPECT_TRUE(app.backend->window("main")->maximized);

    // Closing the last window would end the application, so close a second.
    ASSERT_TRUE(open_web_window(app.app(), "second", WindowUrl::local("index.html"), "Second",
                                false, true));
    app.backend->drain();
    EXPECT_EQ(value(plugin, "get_all_windows"), nlohmann::json::array({"main", "second"}));
    // The fourth argument makes second the calling window, so close acts on it and not on main.
    EXPECT_EQ(run(plugin, "close", {}, "second").second.value, nullptr);
    app.backend->drain();
    EXPECT_FALSE(app.backend->window("second"));
    EXPECT_TRUE(app.backend->window("main"));
}

TEST_F(CorePlugins, WindowFailsCallsItCannotCarryOutAndLeavesOthersUnhandled) {
    WindowPlugin plugin;
    // Makes the backend fail maximize. The call is still handled, but it answers with the error's
    // text.
    app.backend->fail(HeadlessBackend::Op::Maximize, PlatformError::runtime("no window manager"));
    const auto [handled, outcome] = run(plugin, "maximize");
    EXPECT_TRUE(handled);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, PlatformError::runtime("no window manager").text());

    // A string coordinate, and an array in place of an argument object, both give no successful
    // answer.
    EXPECT_FALSE(run(plugin, "monitor_from_point", {{"x", "1"}}).second.ok);
    EXPECT_FALSE(run(plugin, "monitor_from_point", nlohmann::json::array()).second.ok);
    // An unknown calling window fails with the window-not-found text.
    EXPECT_EQ(run(plugin, "outer_position", {}, "ghost").second.value,
              PlatformError::window_not_found().text());
    // Commands the plugin does not implement come back unhandled.
    for (const char* unbuilt : {"set_title", "minimize", "hide", "set_size"})
        EXPECT_FALSE(run(plugin, unbuilt).first) << unbuilt;
}

TEST_F(CorePlugins, WebviewListsOneWebViewPerWindow) {
    WebviewPlugin plugin;
    // One entry per window, carrying the window's label.
    EXPECT_EQ(value(plugin, "get_all_webviews"),
              nlohmann::json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
    EXPECT_FALSE(run(plugin, "webview_close").first);
}

TEST_F(CorePlugins, ChannelHandsOutQueuedDataOncePerFetchInOrder) {
    ChannelPlugin plugin;
    // Items queued on channel 7 of window main come out one per fetch, first in first out. A third
    // fetch finds the queue empty and fails.
    app.app().send_to_channel("main", 7, "first");
    app.app().send_to_channel("main", 7, {{"n", 2}});
    EXPECT_EQ(value(plugin, "fetch", {{"id", 7}}), "first");
    EXPECT_EQ(value(plugin, "fetch", {{"id", 7}}), (nlohmann::json{{"n", 2}}));
    EXPECT_FALSE(run(plugin, "fetch", {{"id", 7}}).second.ok);
    // A negative id and a missing id also fail the call.
    EXPECT_FALSE(run(plugin, "fetch", {{"id", -1}}).second.ok);
    EXPECT_FALSE(run(plugin, "fetch").second.ok);
}
