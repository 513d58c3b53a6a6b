/*
 * Tests the shell's customer-screen check and its placement on the headless backend, reading the
 * backend's windows and a captured log. sync_customer_screen_window runs on a worker thread, as
 * the loop runs it, and the main thread is then drained so the window work it queued finishes.
 * With window main present, a second display opens one customer-screen window. A further display
 * leaves the open window alone, and going back to one display closes it silently. Monitor failures
 * are logged and change nothing. place_window_on_secondary_screen_macos must run on the main
 * thread and moves a window onto the first screen frame that differs from main's.
 */
#include "shell/customer_screen.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../../support/capture_log.hpp"
#include "../../support/test_app.hpp"
#include "framework/runtime/runtime.hpp"
#include "shell/platform.hpp"
#include "shell/setup.hpp"
#include "shell_context.hpp"

using namespace tarvo;
using namespace tarvo::framework;
using namespace std::chrono_literals;
using Op = HeadlessBackend::Op;

namespace {

// n monitors named DUMMY0, DUMMY1, …, each 1920 to the right of the one before, so display i
// starts at x=1920*i.
std::vector<MonitorInfo> displays(int n) {
    std::vector<MonitorInfo> out;
    for (int i = 0; i < n; ++i)
        out.push_back(headless_monitor("DUMMY" + std::to_string(i), 1920 * i));
    return out;
}

// Runs one check from a worker thread, as the loop does, and lets the main
// thread finish what the check queued.
void check_from_worker(test_support::TestApp& app) {
    // get() blocks until the check returns, so the check runs off the main thread while this
    // thread waits. The drain then runs on the main thread what the check posted.
    std::async(std::launch::async, [&] { shell::sync_customer_screen_window(app.app()); }).get();
    app.backend->drain();
}

// Polls every 5 ms until done() or the limit. The final done() means a condition that turns true
// at the deadline still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Starts the app with one or more displays, using the shell's builder and test context but no
// setup step. The log capture is installed when the harness is built.
struct Harness {
    test_support::TestApp app;
    std::shared_ptr<test_support::CaptureLog> log = test_support::CaptureLog::install();
    explicit Harness(int monitors) {
        app.start(new_app_builder(), test_support::shell_test_context(),
                  [monitors](HeadlessBackend& b) { b.set_monitors(displays(monitors)); });
    }
    ~Harness() { app.stop(); }
};

}  // namespace

TEST(CustomerScreenCheck, FollowsTheDecisionTable) {
    Harness h(1);
    check_from_worker(h.app);
    EXPECT_FALSE(find_window(h.app.app(), "customer-screen"));
    // With a single display, a check opens nothing and logs nothing.
    EXPECT_TRUE(h.log->records().empty());

    // A second display: one window on the customer-screen page, one record.
    h.app.backend->set_monitors(displays(2));
    check_from_worker(h.app);
    auto screen = h.app.backend->window("customer-screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title, "Tarvo Customer Screen");
    // The customer page is opened with "?d=2" added to CUSTOMER_SCREEN_URL, neither maximized nor
    // hidden. The log names the display it picked, formatted as Some("name").
    EXPECT_EQ(screen->run.start_url, std::string(shell::CUSTOMER_SCREEN_URL) + "?d=2");
    EXPECT_FALSE(screen->maximized);
    EXPECT_TRUE(screen->visible);
    ASSERT_TRUE(h.log->wait_for(1));
    EXPECT_EQ(h.log->messages()[0],
              "second display detected; opening customer screen on Some(\"DUMMY1\")");
    EXPECT_EQ(h.log->records()[0].line, 168u);

    // Three displays: the open window is left alone, no new record.
    h.app.backend->set_monitors(displays(3));
    check_from_worker(h.app);
    // Opening also produces a placement record, and it arrives later. Waiting for it before taking
    // the count keeps it out of the comparison after the close.
    ASSERT_TRUE(wait_until([&] { return h.log->records().size() >= 2; }));  // the placement record
    const auto count = h.log->records().size();
    check_from_worker(h.app);
    // Main plus the one customer screen: the check at three displays, run twice, created nothing
    // more.
    EXPECT_EQ(h.app.backend->windows_created(), 2);

    // Back to one display: closed, silently.
    h.app.backend->set_monitors(displays(1));
    check_from_worker(h.app);
    EXPECT_FALSE(h.app.backend->window("customer-screen"));
    // Closing adds no log record.
    EXPECT_EQ(h.log->records().size(), count);
}

TEST(CustomerScreenCheck, NamesTheFirstDisplayThatDiffersFromMainsElseTheFirst) {
    struct Case {
        std::vector<MonitorInfo> monitors;
        bool monitor_query_fails;
        const char* expected;
    };
    // A monitor at position x whose name may be absent.
    auto named = [](std::optional<std::string> name, int x) {
        auto m = headless_monitor("", x);
        m.name = std::move(name);
        return m;
    };
    // The check names the first display whose position differs from main's. A nameless one is
    // reported as None. When every position is equal, or main's own monitor cannot be queried, the
    // first display is named.
    const Case cases[] = {
        // main sits on the first display at x=0
        {{named("A", 0), named("B", 1920)}, false, "Some(\"B\")"},
        {{named("A", 0), named(std::nullopt, 1920)}, false, "None"},
        {{named("A", 0), named("B", 0)}, false, "Some(\"A\")"},    // every position equal
        {{named("A", 0), named("B", 1920)}, true, "Some(\"A\")"},  // main's display unknown
    };
    for (const auto& c : cases) {
        // A fresh app per case starts with one display, and only then gets the case's monitors, so
        // the check sees them as new.
        Harness h(1);
        h.app.backend->set_monitors(c.monitors);
        if (c.monitor_query_fails)
            h.app.backend->fail(Op::WindowMonitor, PlatformError::runtime("gone"));
        check_from_worker(h.app);
        ASSERT_TRUE(h.log->wait_for(1));
        EXPECT_EQ(h.log->messages()[0],
                  std::string("second display detected; opening customer screen on ") + c.expected);
        EXPECT_TRUE(find_window(h.app.app(), "customer-screen"));
    }
}

TEST(CustomerScreenCheck, LogsFailuresAndChangesNothing) {
    Harness h(2);
    // Every check fails the same way, logging one error each, with the error in its debug form
    // spread over several lines.
    h.app.backend->fail(Op::Monitors, PlatformError::runtime("randr went away"));
    check_from_worker(h.app);
    check_from_worker(h.app);
    EXPECT_EQ(h.log->messages(),
              (std::vector<std::string>{
                  "failed to enumerate monitors: Runtime(\n    \"randr went away\",\n)",
                  "failed to enumerate monitors: Runtime(\n    \"randr went away\",\n)"}));
    EXPECT_EQ(h.log->records()[0].level, LogSeverity::Error);
    EXPECT_EQ(h.log->records()[0].line, 135u);
    EXPECT_FALSE(find_window(h.app.app(), "customer-screen"));

    // Without window main nothing is opened or closed. Another window keeps
    // the application running once main is gone.
    h.app.backend->succeed(Op::Monitors);
    // The customer page is opened by hand, along with a window "other" so the application keeps
    // running once main is closed.
    const auto page = *parse_absolute_url(std::string(shell::CUSTOMER_SCREEN_URL));
    ASSERT_TRUE(
        open_web_window(h.app.app(), "other", WindowUrl::external(page), "other", false, true));
    ASSERT_TRUE(open_web_window(h.app.app(), "customer-screen", WindowUrl::external(page), "left",
                                false, true));
    h.app.backend->user_close("main");
    h.app.backend->drain();
    ASSERT_FALSE(find_window(h.app.app(), "main"));
    const auto created = h.app.backend->windows_created();

    h.app.backend->set_monitors(displays(1));
    check_from_worker(h.app);
    // Without main, a drop to one display does not close the customer screen.
    EXPECT_TRUE(h.app.backend->window("customer-screen"));

    h.app.backend->user_close("customer-screen");
    h.app.backend->set_monitors(displays(2));
    // Without main, two displays open nothing: no window is created and only the two failure
    // records exist.
    check_from_worker(h.app);
    EXPECT_FALSE(h.app.backend->window("customer-screen"));
    EXPECT_EQ(h.app.backend->windows_created(), created);
    EXPECT_EQ(h.log->records().size(), 2u);
}

TEST(CustomerScreenCheck, TwoDisplaysAtStartGiveExactlyOneWindowAndOneRecord) {
    auto log = test_support::CaptureLog::install();
    test_support::TestApp app;
    // With setup_shell, both the setup step and the loop's first check see the two displays.
    app.set_setup(shell::setup_shell);
    app.start(new_app_builder(), test_support::shell_test_context(),
              [](HeadlessBackend& b) { b.set_monitors(displays(2)); });
    // The loop's first check runs right after the setup step's; give it time.
    ASSERT_TRUE(wait_until([&] { return log->records().size() >= 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(app.backend->windows_created(), 2);
    const auto messages = log->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "second display detected; opening customer screen on Some(\"DUMMY1\")"),
              1);
    // Placed over the second display, then reported and focused.
    auto screen = app.backend->window("customer-screen");
    ASSERT_TRUE(screen && screen->frame);
    // The frame is exactly DUMMY1's area, and the window got one focus request.
    EXPECT_EQ(*screen->frame, (ScreenFrame{1920, 0, 1920, 1080}));
    EXPECT_EQ(screen->focus_requests, 1);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "customer screen placed at PhysicalPosition { x: 1920, y: 0 } on monitor "
                        "Some(\"DUMMY1\")"),
              messages.end());
    app.stop();
}

TEST(CustomerScreenPlacement, LandsOnTheSecondDisplayWhereverTheWindowManagerPutsAndFocusesIt) {
    struct Case {
        std::size_t opened_on;  // the display the window manager gives the new window
        bool focused;           // whether it also gives it the focus
    };
    // Each pairing of the display the window manager opens the window on with whether it focuses
    // it.
    for (const auto c : {Case{0, true}, Case{1, true}, Case{0, false}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "opened on " << c.opened_on << (c.focused ? ", focused" : ""));
        Harness h(2);
        h.app.backend->place_new_windows_on(c.opened_on, c.focused);
        check_from_worker(h.app);
        ASSERT_TRUE(h.log->wait_for(2));
        auto screen = h.app.backend->window("customer-screen");
        ASSERT_TRUE(screen && screen->frame);
        // Whatever the window manager did, the window ends up on DUMMY1, and the second record
        // reports the placement.
        EXPECT_EQ(*screen->frame, (ScreenFrame{1920, 0, 1920, 1080}));
        EXPECT_EQ(h.log->messages()[1],
                  "customer screen placed at PhysicalPosition { x: 1920, y: 0 } on monitor "
                  "Some(\"DUMMY1\")");
    }
}

TEST(CustomerScreenPlacement, PicksTheFirstScreenThatDiffersFromTheMainScreen) {
    const ScreenFrame a{0, 0, 1920, 1080}, b{1920, 0, 1920, 1080}, c{3840, 0, 1280, 1024};
    struct Case {
        std::optional<ScreenFrame> main;
        std::vector<ScreenFrame> screens;
        std::optional<ScreenFrame> target;  // none: WARN and the window stays
    };
    // The target is the first screen not equal to main's frame, or the first screen when main's
    // frame is unknown. When no screen differs, the frame stays unset, a warning is logged, and
    // the call still succeeds.
    const Case cases[] = {
        {a, {a, b}, b},
        {b, {a, b}, a},
        {std::nullopt, {a, b}, a},
        {std::nullopt, {b}, b},
        {a, {a, a, c}, c},
        {a, {a}, std::nullopt},
        {a, {a, a}, std::nullopt},
        {a, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Harness h(1);
        h.app.backend->set_screens(c.main, c.screens);
        auto main = find_window(h.app.app(), "main");
        std::promise<std::expected<void, PlatformError>> result;
        // Posted because the placement must run on the main thread; the promise carries the result
        // back to this thread.
        post_to_main_thread(h.app.app(), [&] {
            result.set_value(shell::place_window_on_secondary_screen_macos(*main));
        });
        ASSERT_TRUE(result.get_future().get());
        EXPECT_EQ(h.app.backend->window("main")->frame, c.target);
        if (!c.target) {
            EXPECT_EQ(h.log->messages(), std::vector<std::string>{"no secondary NSScreen found"});
            EXPECT_EQ(h.log->records()[0].level, LogSeverity::Warn);
        } else {
            EXPECT_TRUE(h.log->records().empty());
        }
    }
}

TEST(CustomerScreenPlacement, RefusesToRunOffTheMainThreadOrOnAGoneWindow) {
    Harness h(2);
    auto main = find_window(h.app.app(), "main");
    // Called here from the test thread, off the main thread, it fails with FailedToReceiveMessage
    // and leaves the frame untouched.
    auto off = shell::place_window_on_secondary_screen_macos(*main);
    ASSERT_FALSE(off);
    EXPECT_EQ(format_debug(off.error()), "FailedToReceiveMessage");
    EXPECT_FALSE(h.app.backend->window("main")->frame);

    // Closed within the delay: ERROR from the placement, no INFO, a silent focus.
    h.app.backend->set_monitors(displays(1));
    // A handle to a label that no window has, standing for a window closed before the placement
    // runs.
    auto gone = WebWindow(h.app.app().core(), "customer-screen");
    spawn_detached(shell::position_customer_screen(gone));
    ASSERT_TRUE(h.log->wait_for(1));
    // Waits so any later record would appear: only the one placement error must have been logged,
    // without the INFO placement record.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.log->messages(),
              std::vector<std::string>{
                  "native macOS placement failed: RawHandleError(\n    Unavailable,\n)"});
}
