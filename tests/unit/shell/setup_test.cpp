/*
 * Runs the shell's setup hook in a test application on the headless backend and checks the main
 * window it leaves behind. It also checks that a failing window operation, or a context with no
 * windows, ends start-up with exit code 101 and a message. Each death test builds its application
 * inside the child process, so every case starts from a fresh context and backend. The context
 * comes from shell_test_context, which points the update check at a local port that refuses
 * connections.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include "../../support/capture_log.hpp"
#include "../../support/test_app.hpp"
#include "shell_context.hpp"

using namespace tarvo;
using namespace tarvo::framework;
using Op = HeadlessBackend::Op;

TEST(SetupStep, TitlesDecoratesAndMaximisesMain) {
    auto log = test_support::CaptureLog::install();
    test_support::TestApp app;
    app.set_setup(shell::setup_shell);
    app.start(new_app_builder(), test_support::shell_test_context());
    // Applies the window operations the hook queued on the backend, so the checks below see their
    // effect and not an earlier state.
    app.backend->drain();
    const auto main = app.backend->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->title, "Tarvo v1.0.7");
    EXPECT_TRUE(main->decorations);
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(main->declaration.width, 1024);
    EXPECT_EQ(main->declaration.min_width, 800);
    EXPECT_EQ(main->declaration.min_height, 600);
    EXPECT_EQ(main->declaration.devtools, false);
    // One display: no customer screen, nothing logged by the check.
    EXPECT_EQ(app.backend->window_labels(), std::vector<std::string>{"main"});
    app.stop();
}

TEST(SetupStep, FailingDecorationsOrMaximiseEndStartUp) {
    // Re-executed rather than forked: the runtime's worker threads already run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each operation is made to fail on its own, and either one must abort start-up with the same
    // message.
    for (auto op : {Op::SetDecorations, Op::Maximize}) {
        EXPECT_EXIT(
            {
                test_support::TestApp app;
                app.set_setup(shell::setup_shell);
                app.start(new_app_builder(), test_support::shell_test_context(),
                          [op](HeadlessBackend& b) {
                              // The callback given to start arranges the failure on the backend,
                              // so the hook's own call to that operation gets this error.
                              b.fail(op, PlatformError::runtime("the window manager said no"));
                          });
            },
            ::testing::ExitedWithCode(101),
            "Failed to setup app: error encountered during setup hook: the window manager said no");
    }
}

TEST(SetupStep, WithoutMainStopsWithMainWindowNotFound) {
    // Re-executed rather than forked: the runtime's worker threads already run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto ctx = test_support::shell_test_context();
            ctx.windows.clear();
            test_support::TestApp app;
            app.set_setup(shell::setup_shell);
            app.start(new_app_builder(), std::move(ctx));
        },
        ::testing::ExitedWithCode(101), "main window not found");
}
