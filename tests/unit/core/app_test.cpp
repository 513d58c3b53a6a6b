/*
 * Tests the application's startup, exit and window paths against a headless backend started
 * through TestApp. RecordingPlugin writes each initialize and on_exit call into a shared Journal,
 * so one test can check plugin order against the setup step and shutdown, while FailingPlugin
 * makes initialize fail to reach the fatal path. The death tests call run_application directly and
 * expect status 101 with a message. The window tests keep the main thread busy, through the
 * backend's task delay or a blocking posted task, to show that creation and queries from a worker
 * wait behind main-thread work and that a query gets an error when the loop ends first.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "../../support/test_app.hpp"

using namespace tarvo::framework;
using tarvo::test_support::TestApp;

namespace {

// Records what the application does to its plugins, in order.
struct Journal {
    // Taken only by add; the tests read events without it, and only once the application has
    // stopped or exited.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

class RecordingPlugin : public Plugin {
  public:
    RecordingPlugin(std::string name, Journal& journal, std::string tag = {})
        : name_(std::move(name)), tag_(std::move(tag)), journal_(journal) {}
    std::string_view name() const override { return name_; }
    std::expected<void, PlatformError> initialize(ApplicationHandle& app) override {
        // The " after windows" suffix appears only if a window label is already registered at
        // initialize time, so the expected journal, which never has it, shows that plugins run
        // before any window exists.
        journal_.add("init " + name_ + tag_ +
                     (app.window_labels().empty() ? "" : " after windows"));
        return {};
    }
    void on_exit() override { journal_.add("exit " + name_); }

  private:
    std::string name_, tag_;
    Journal& journal_;
};

// Its initialize always returns an io error; the first death test expects that error's debug form
// in the fatal message.
class FailingPlugin : public Plugin {
  public:
    std::string_view name() const override { return "log"; }
    std::expected<void, PlatformError> initialize(ApplicationHandle&) override {
        return std::unexpected(PlatformError::io("cannot open log file"));
    }
};

}  // namespace

TEST(Startup, InitialisesPluginsInRegistrationOrderBeforeAnyWindowThenRunsSetup) {
    Journal journal;
    auto builder = new_app_builder();
    // Registering "updater" a second time replaces the first: plugin_names lists it once, after
    // "log", and the journal later shows only the " (again)" instance being initialised.
    builder.add_plugin(std::make_shared<RecordingPlugin>("updater", journal, " (first)"))
        .add_plugin(std::make_shared<RecordingPlugin>("single-instance", journal))
        .add_plugin(std::make_shared<RecordingPlugin>("log", journal))
        .add_plugin(std::make_shared<RecordingPlugin>("updater", journal, " (again)"));
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"single-instance", "log", "updater"}));

    TestApp app;
    // Written by the setup step and read after start has returned, to compare with the loop
    // thread's id.
    std::thread::id setup_thread;
    app.set_setup([&](ApplicationHandle& h) -> std::expected<void, std::string> {
        setup_thread = std::this_thread::get_id();
        journal.add("setup with " + std::to_string(h.window_labels().size()) + " window");
        return {};
    });
    auto context = tarvo::test_support::minimal_context();
    // Kept as a shared pointer so the table's prepared counter can still be read after the context
    // is moved into start.
    auto assets =
        std::dynamic_pointer_cast<const tarvo::test_support::MapAssetTable>(context.assets);
    app.start(std::move(builder), std::move(context));
    EXPECT_EQ(assets->prepared, 1);
    // The setup step ran on the thread that carries out the main thread's work.
    std::promise<std::thread::id> loop_thread;
    // Posts a task that reports the id of the thread running main-thread work; get() below waits
    // until it has run.
    ASSERT_TRUE(
        post_to_main_thread(app.app(), [&] { loop_thread.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(setup_thread, loop_thread.get_future().get());

    const auto main = app.backend->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->title, "Tarvo");
    EXPECT_EQ(main->declaration.width, 1024);
    EXPECT_EQ(main->run.start_url, "tarvo://localhost/index.html");

    EXPECT_EQ(app.stop(), 0);
    // Plugins initialise in registration order, the setup step then sees one window, and on_exit
    // runs in that same order, not reversed.
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"init single-instance", "init log", "init updater (again)",
                                        "setup with 1 window", "exit single-instance", "exit log",
                                        "exit updater"}));
}

TEST(Startup, ClosingTheLastWindowEndsTheLoopThroughTheNormalExitPath) {
    Journal journal;
    auto builder = new_app_builder();
    builder.add_plugin(std::make_shared<RecordingPlugin>("single-instance", journal));
    TestApp app;
    app.start(std::move(builder), tarvo::test_support::minimal_context());
    // Simulates the user closing the only window; exit_code then resolves to 0 only after every
    // on_exit has run.
    app.backend->user_close("main");
    EXPECT_EQ(app.exit_code.get(), 0);
    EXPECT_EQ(journal.events.back(), "exit single-instance");
}

TEST(FatalStops, EndStartUpWithStatus101AndTheirMessage) {
    // Re-executed rather than forked: the runtime's worker threads already run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The plugin's error reaches the message in its debug form; the parentheses are escaped
    // because the third argument is a regular expression.
    EXPECT_EXIT(
        {
            auto builder = new_app_builder();
            builder.add_plugin(std::make_shared<FailingPlugin>());
            run_application(std::move(builder), tarvo::test_support::minimal_context(),
                            std::make_unique<HeadlessBackend>());
        },
        ::testing::ExitedWithCode(101),
        "error while running application: Io\\(\n    \"cannot open log file\",\n\\)");
    EXPECT_EXIT(
        {
            auto builder = new_app_builder();
            builder.set_setup_step([](ApplicationHandle&) -> std::expected<void, std::string> {
                return std::unexpected(std::string("window not found"));
            });
            run_application(std::move(builder), tarvo::test_support::minimal_context(),
                            std::make_unique<HeadlessBackend>());
        },
        ::testing::ExitedWithCode(101),
        "Failed to setup app: error encountered during setup hook: window not found");
    // A backend that fails at Init; only the prefix and the error kind are matched.
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<HeadlessBackend>();
            backend->fail(HeadlessBackend::Op::Init, PlatformError::runtime("no display"));
            run_application(new_app_builder(), tarvo::test_support::minimal_context(),
                            std::move(backend));
        },
        ::testing::ExitedWithCode(101), "error while running application: Runtime");
}

TEST(Windows, OpenedFromAWorkerAreRegisteredAtOnceAndMadeLaterInQueueOrder) {
    TestApp app;
    app.start(new_app_builder(), tarvo::test_support::minimal_context());
    // Each main-thread task is held back 50 ms, so the window creation is still queued when the
    // checks below run.
    app.backend->set_task_delay(std::chrono::milliseconds(50));  // a busy main thread
    auto opened = open_web_window(app.app(), "customer-screen",
                                  WindowUrl::external(*parse_absolute_url("https://p.example/x")),
                                  "Tarvo Customer Screen", false, true);
    ASSERT_TRUE(opened);
    // The label is registered at once, although the backend has not made the window yet.
    EXPECT_TRUE(find_window(app.app(), "customer-screen"));
    EXPECT_FALSE(app.backend->window("customer-screen"));  // not made yet
    // Fails even though the first window does not exist yet, because the label was registered when
    // it was queued.
    auto again = open_web_window(app.app(), "customer-screen", WindowUrl::local("index.html"), "x",
                                 false, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, PlatformError::Kind::WindowLabelAlreadyExists);
    // A query waits for the main thread, after the queued creation.
    auto position = window_outer_position(*opened);
    ASSERT_TRUE(position);
    EXPECT_TRUE(app.backend->window("customer-screen"));
    // Reset so stopping the application is not slowed by the delay.
    app.backend->set_task_delay(std::chrono::milliseconds(0));
    EXPECT_EQ(app.stop(), 0);
}

TEST(Windows, QueriesFromAWorkerFailCleanlyOnceTheLoopIsGone) {
    TestApp app;
    app.start(new_app_builder(), tarvo::test_support::minimal_context());
    auto main = find_window(app.app(), "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(app.stop(), 0);
    // The handle outlives the loop; the query returns an error instead of blocking.
    auto monitors = list_monitors(*main);
    EXPECT_FALSE(monitors);
}

TEST(Windows, AQueryQueuedWhenTheLoopEndsGetsAnErrorInsteadOfWaiting) {
    TestApp app;
    app.start(new_app_builder(), tarvo::test_support::minimal_context());
    auto main = find_window(app.app(), "main");
    ASSERT_TRUE(main);
    // The main thread is busy until the query is queued behind it, then ends
    // the loop: the query's work is dropped without running.
    std::promise<void> busy, release;
    auto released = release.get_future();
    // Signals busy, blocks until released, then asks the loop to exit, so the query queued
    // meanwhile is never run.
    ASSERT_TRUE(post_to_main_thread(app.app(), [&busy, &released, handle = app.app()] {
        busy.set_value();
        released.wait();
        handle.exit(0);
    }));
    busy.get_future().wait();
    // Asked on another thread so the test can release the main thread once the query is queued.
    auto asked = std::async(std::launch::async, [&] { return list_monitors(*main); });
    while (app.backend->queued() == 0) std::this_thread::yield();
    release.set_value();
    const auto monitors = asked.get();
    ASSERT_FALSE(monitors);
    // The dropped work surfaces as FailedToReceiveMessage rather than a hang.
    EXPECT_EQ(monitors.error().kind, PlatformError::Kind::FailedToReceiveMessage);
    EXPECT_EQ(app.exit_code.get(), 0);
    // Waiting for the main thread to catch up ends too.
    app.backend->drain();
}
