// The plugin inside a running application on the headless backend; launches
// arrive over the real socket from this test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "../../support/test_app.hpp"
#include "framework/single_instance/launch_message.hpp"
#include "framework/single_instance/single_instance.hpp"
#include "framework/single_instance/unix_socket.hpp"
#include "shell/second_instance.hpp"

using namespace std::chrono_literals;
using namespace tarvo;
using namespace tarvo::framework;
namespace si = tarvo::framework::single_instance;
using Op = HeadlessBackend::Op;

namespace {

// The process id keeps socket paths apart between concurrent test runs, and the name keeps them
// apart between tests.
std::string identifier(const std::string& name) {
    return "test.si-" + std::to_string(getpid()) + "-" + name;
}

// The shell's callback, counted, so a test knows when a launch was handled.
struct Launches {
    // Guards seen and failures. The plugin's callbacks write them from its own threads while the
    // test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<si::Launch> seen;
    std::vector<std::string> failures;

    // `then` runs after the launch is counted, as the callback's last step.
    PluginPtr plugin(const si::LauncherHandOver* earlier = nullptr,
                     std::function<void(std::size_t)> then = {}) {
        // With earlier left null, the plugin makes its own attempt to reach a running instance. If
        // a hand-over is given, the plugin reports the failure it carries and does not try again.
        return single_instance_plugin(
            [this, then](ApplicationHandle app, std::vector<std::string> args, std::string cwd) {
                // The real shell handler runs before the launch is counted. So when wait_for
                // returns, its focus request is already queued, and the test's drain can apply it.
                shell::on_second_instance(app, args, cwd);
                std::size_t count;
                {
                    std::lock_guard lock(mutex);
                    seen.push_back({std::move(args), std::move(cwd)});
                    count = seen.size();
                    changed.notify_all();
                }
                // Runs outside the lock, so a then that throws leaves the mutex free and the
                // launch already counted.
                if (then) then(count);
            },
            [this](std::string_view text) {
                std::lock_guard lock(mutex);
                failures.emplace_back(text);
            },
            earlier);
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // Waits at most 20 seconds and returns false on timeout, so a lost launch fails an ASSERT
        // instead of hanging the test.
        return changed.wait_for(lock, 20s, [&] { return seen.size() >= count; });
    }
};

struct RunningInstance {
    // Declared before app so it is destroyed after it, because the plugin's callbacks hold a
    // pointer to this Launches.
    Launches launches;
    test_support::TestApp app;
    std::string path;

    explicit RunningInstance(const std::string& name, std::function<void(std::size_t)> then = {}) {
        auto context = test_support::minimal_context();
        context.identity.identifier = identifier(name);
        // The same derivation the plugin uses, so the test can connect to the socket and inspect
        // its file.
        path = si::socket_path_for(context.identity.identifier);
        auto builder = new_app_builder();
        builder.add_plugin(launches.plugin(nullptr, std::move(then)));
        app.start(std::move(builder), std::move(context));
    }
    // Removes whatever file is left at the path, for tests that end without a normal exit.
    ~RunningInstance() { std::filesystem::remove(path); }
    // ASSERT inside a void function returns only from send. The test goes on unless the caller
    // checks for the failure.
    void send(const std::string& message) { ASSERT_TRUE(si::send_message(path, message, 5s)); }
};

}  // namespace

TEST(SecondLaunch, BringsMainToTheFrontWithTheLaunchAsSent) {
    RunningInstance instance("focus");
    instance.app.backend->drain();
    // A baseline read after the start-up operations are drained, so exactly one launch must add
    // exactly one focus request.
    const int before = instance.app.backend->window("main")->focus_requests;

    instance.send(
        si::encode_launch("/somewhere", std::vector<std::string>{"/opt/tarvo", "--flag"}));
    ASSERT_TRUE(instance.launches.wait_for(1));
    instance.app.backend->drain();

    EXPECT_EQ(instance.app.backend->window("main")->focus_requests, before + 1);
    EXPECT_EQ(instance.launches.seen[0], (si::Launch{{"/opt/tarvo", "--flag"}, "/somewhere"}));
    EXPECT_EQ(instance.app.stop(), 0);
}

TEST(SecondLaunch, WithMainGoneOrFocusFailingChangesNothingAndTheInstanceKeepsListening) {
    const struct {
        const char* what;
        std::function<void(test_support::TestApp&)> arrange;
        bool main_remains;
    } cases[] = {
        {"main closed by the user",
         [](test_support::TestApp& app) {
             // The customer screen keeps the application running.
             ASSERT_TRUE(open_web_window(app.app(), "customer", WindowUrl::local("index.html"), "c",
                                         false, true));
             app.backend->drain();
             // The customer window opened above keeps the application running after main is
             // closed.
             app.backend->user_close("main");
             app.backend->drain();
         },
         false},
        // The focus is queued from the listener's worker, so it fails later,
        // on the main thread, where nothing reports it.
        {"focus fails",
         [](test_support::TestApp& app) {
             app.backend->fail(Op::Focus, PlatformError::runtime("no focus"));
         },
         true},
    };
    // A snapshot of focus requests for every window, so a focus on any window would show up, not
    // only on main.
    const auto focus_counts = [](test_support::TestApp& app) {
        std::map<std::string, int> counts;
        for (const auto& label : app.backend->window_labels())
            counts[label] = app.backend->window(label)->focus_requests;
        return counts;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningInstance instance("gone");
        c.arrange(instance.app);
        instance.app.backend->drain();
        const auto windows = instance.app.backend->window_labels();
        const auto focused = focus_counts(instance.app);

        instance.send(si::encode_launch("/", std::vector<std::string>{"p"}));
        // Two launches are sent, to show the listener keeps serving after one launch that changed
        // nothing.
        instance.send(si::encode_launch("/", std::vector<std::string>{"p"}));
        ASSERT_TRUE(instance.launches.wait_for(2));
        instance.app.backend->drain();

        EXPECT_EQ(instance.app.backend->window_labels(), windows);
        // No window brought forward, main or another.
        EXPECT_EQ(focus_counts(instance.app), focused);
        EXPECT_TRUE(instance.launches.failures.empty());

        // Once focusing works, the next launch is handled as usual.
        instance.app.backend->succeed(Op::Focus);
        instance.send(si::encode_launch("/", std::vector<std::string>{"p"}));
        ASSERT_TRUE(instance.launches.wait_for(3));
        instance.app.backend->drain();
        auto expected = focused;
        // With main closed, even the recovered launch focuses nothing, so the counts stay as they
        // were.
        if (c.main_remains) ++expected["main"];
        EXPECT_EQ(focus_counts(instance.app), expected);
        EXPECT_EQ(instance.app.stop(), 0);
    }
}

TEST(SecondLaunch, NormalExitRemovesTheSocketFileAndStopsListening) {
    const struct {
        const char* what;
        std::function<void(ApplicationHandle&)> leave;
    } cases[] = {
        {"exit", [](ApplicationHandle& app) { app.exit(0); }},
        {"relaunch after an update", [](ApplicationHandle& app) { app.exit_then([] {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningInstance instance("exit");
        struct stat info{};
        // lstat examines the path itself, so the check sees that this instance created a socket
        // file there.
        ASSERT_EQ(lstat(instance.path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

        c.leave(instance.app.app());
        EXPECT_EQ(instance.app.exit_code.get(), 0);

        EXPECT_FALSE(std::filesystem::exists(instance.path));
        // After either kind of exit the file is gone, so a sender finds nothing at the path rather
        // than a listener that fails to answer.
        const auto after = si::send_message(instance.path, "x", 1s);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().kind, si::SendError::Kind::NotFound);
    }
}

TEST(SecondLaunch, ExitLeavesASocketFileThatIsNoLongerItsOwn) {
    RunningInstance instance("replaced");
    // Another instance took the path over after this one's file was deleted.
    std::filesystem::remove(instance.path);
    // The new listener is kept until the test ends, so the path holds a different socket when this
    // instance stops.
    auto other = si::listen_at(instance.path);
    ASSERT_TRUE(other) << other.error();

    EXPECT_EQ(instance.app.stop(), 0);
    // Stopping must leave the replacement alone, because it is not the file this instance created.
    EXPECT_TRUE(std::filesystem::exists(instance.path));
}

TEST(SecondLaunch, SocketPathTooLongRunsNormallyWithoutListening) {
    Launches launches;
    test_support::TestApp app;
    auto context = test_support::minimal_context();
    // One hundred twenty characters plus the prefix exceed the limit for a Unix socket path. The
    // failure is reported once, and the app starts with main only.
    context.identity.identifier = identifier(std::string(120, 'x'));
    auto builder = new_app_builder();
    builder.add_plugin(launches.plugin());
    app.start(std::move(builder), std::move(context));

    EXPECT_EQ(app.backend->window_labels(), std::vector<std::string>{"main"});
    ASSERT_EQ(launches.failures.size(), 1u);
    EXPECT_EQ(
        launches.failures[0],
        "single_instance failed to notify - launching normally: File name too long (os error 36)");
    EXPECT_EQ(app.stop(), 0);
}

TEST(SecondLaunch, ACallbackThatThrowsCostsOnlyItsOwnLaunch) {
    // The first call throws a standard exception and the second throws an int. Each must cost only
    // its own launch.
    RunningInstance instance("throws", [](std::size_t count) {
        if (count == 1) throw std::runtime_error("no window to focus");
        if (count == 2) throw 42;
    });
    for (const char* arg : {"one", "two", "three"})
        instance.send(si::encode_launch("/", std::vector<std::string>{arg}));
    ASSERT_TRUE(instance.launches.wait_for(3));
    EXPECT_EQ(instance.launches.seen[2].args, std::vector<std::string>{"three"});
    // Failures are compared after stop, so no report can still be on its way.
    EXPECT_EQ(instance.app.stop(), 0);
    EXPECT_EQ(instance.launches.failures,
              (std::vector<std::string>{
                  "single_instance failed to be notified: no window to focus",
                  "single_instance failed to be notified: the launch could not be handled"}));
}

TEST(SecondLaunch, AfterTheLaunchersTryFailedThePluginRunsNormallyWithoutTryingAgain) {
    // An instance listens, but the launcher found it stuck and ran out of time.
    const auto id = identifier("earlier");
    const auto path = si::socket_path_for(id);
    // This socket never accepts, so it acts as an instance that is stuck.
    auto listening = si::listen_at(path);
    ASSERT_TRUE(listening) << listening.error();
    // Records that the launcher already tried and failed, and why.
    const auto earlier = si::launcher_hand_over(
        std::chrono::steady_clock::now(),
        {si::SendError::Kind::Other, "timed out sending the launch message"});

    Launches launches;
    test_support::TestApp app;
    auto context = test_support::minimal_context();
    context.identity.identifier = id;
    auto builder = new_app_builder();
    builder.add_plugin(launches.plugin(&earlier));
    app.start(std::move(builder), std::move(context));

    EXPECT_EQ(app.backend->window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(launches.failures,
              std::vector<std::string>{"single_instance failed to notify - launching normally: "
                                       "timed out sending the launch message"});
    pollfd connection{listening->fd.get(), POLLIN, 0};
    // A zero-timeout poll on the listening socket is readable only if a connection is pending. A
    // result of 0 therefore shows the plugin never connected.
    EXPECT_EQ(poll(&connection, 1, 0), 0) << "the plugin connected again";
    EXPECT_EQ(app.stop(), 0);
    // Removal is tied to the device and inode, so only the socket this test created is deleted.
    si::remove_own_socket(path, listening->device, listening->inode);
}
