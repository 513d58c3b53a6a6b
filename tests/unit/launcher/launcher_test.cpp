// The built launcher, run from a copy of the bundle in a folder of its own.
// A copy without the application module shows whether the module was needed:
// a launch that had to load it stops with status 101.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/other_account.hpp"
#include "../../support/si_process.hpp"
#include "framework/single_instance/unix_socket.hpp"

using namespace std::chrono_literals;
using namespace std::string_literals;
using tarvo::test_support::SiProcess;
namespace si = tarvo::framework::single_instance;
namespace fs = std::filesystem;

namespace {

// The program's identifier is com.tarvo.
const std::string SOCKET = "/tmp/com_tarvo_si.sock";

bool someone_listens(const std::string& path) {
    si::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::optional<ino_t> socket_inode(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return info.st_ino;
}

class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        if (someone_listens(SOCKET))
            GTEST_FAIL() << "another instance listens on " << SOCKET << "; rerun when it has ended";
        si::remove_stale_file(SOCKET);
        std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
        work_ = fs::canonical(mkdtemp(pattern.data()));
        bundle_ = work_ / "Tarvo.app";
        fs::create_directories(bundle_ / "Contents/MacOS");
        fs::copy_file(LAUNCHER_PATH, launcher());
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }

    fs::path launcher() const { return bundle_ / "Contents/MacOS/tarvo"; }
    fs::path module() const { return bundle_ / "Contents/Frameworks" / APP_MODULE_NAME; }

    fs::path work_, bundle_;
};

TEST_F(Launcher, LaunchTakenByTheRunningInstanceEndsWithStatusZeroWithoutTheModule) {
    auto listening = si::listen_at(SOCKET);
    ASSERT_TRUE(listening) << listening.error();
    std::string received;
    std::thread instance([&] {
        if (auto connection = si::accept_connection(listening->fd.get()))
            if (auto message = si::read_to_end(connection->get(), 10s, 1 << 20))
                received = *message;
    });
    const fs::path from = work_ / "some folder";
    fs::create_directory(from);

    SiProcess launch({launcher().string(), "--flag", "two words"}, from.string());
    const auto status = launch.wait();
    // Wakes an accept that no launch came to.
    ::shutdown(listening->fd.get(), SHUT_RDWR);
    instance.join();
    si::remove_own_socket(SOCKET, listening->device, listening->inode);

    EXPECT_EQ(status, 0) << launch.stderr_text();
    EXPECT_EQ(launch.pending_stdout(), "");
    EXPECT_EQ(launch.stderr_text(), "");
    EXPECT_EQ(received, from.string() + "\0\0"s + launcher().string() + "\0--flag\0two words"s);
}

TEST_F(Launcher, WithoutAListenerItLeavesTheSocketPathAloneAndReportsAModuleThatWillNotLoad) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "a socket left by an instance that died" : "no socket file");
        std::optional<ino_t> left;
        if (stale) {
            auto listening = si::listen_at(SOCKET);
            ASSERT_TRUE(listening) << listening.error();
            left = listening->inode;
        }  // closed here: the file stays and nobody listens on it

        SiProcess launch({launcher().string()});
        EXPECT_EQ(launch.wait(), 101);
        const std::string report = launch.stderr_text();
        EXPECT_TRUE(report.starts_with(
            "unable to load the application module: " + module().string() + ": "))
            << report;
        EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << report;
        EXPECT_EQ(launch.pending_stdout(), "");
        // Taking the path over is the application's business, not the launcher's.
        EXPECT_EQ(socket_inode(SOCKET), left);
        if (left) ::unlink(SOCKET.c_str());
    }
}

TEST_F(Launcher, EntersTheModuleOfItsOwnBundleWhateverItWasCalledAndWhereverItStarts) {
    fs::create_directories(module().parent_path());
    fs::copy_file(FAKE_MODULE_PATH, module());
    // Neither the name it was called by nor the working directory leads to
    // the bundle: only the executable's own path does.
    const fs::path elsewhere = work_ / "elsewhere/bin";
    fs::create_directories(elsewhere);
    fs::create_symlink(launcher(), elsewhere / "tarvo");

    SiProcess launch({(elsewhere / "tarvo").string()}, elsewhere.string());
    EXPECT_EQ(launch.wait(), 7) << launch.stderr_text();
    EXPECT_EQ(launch.pending_stdout(), "fake application module\nearlier hand-over: not found\n");
    EXPECT_EQ(launch.stderr_text(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(SOCKET)));
}

TEST_F(Launcher, LinkThatAnotherUserPlantedAtTheSocketPathLeadsNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::create_directories(module().parent_path());
    fs::copy_file(FAKE_MODULE_PATH, module());
    // A socket of ours that is no instance's, as the session bus is.
    const std::string service = (work_ / "service.sock").string();
    auto listening = si::listen_at(service);
    ASSERT_TRUE(listening) << listening.error();
    struct Planted {
        ~Planted() { ::unlink(SOCKET.c_str()); }
    } planted;
    SiProcess plant(tarvo::test_support::as_other_account({"/bin/ln", "-s", service, SOCKET}));
    ASSERT_EQ(plant.wait(), 0) << plant.stderr_text();

    SiProcess launch({launcher().string()});
    EXPECT_EQ(launch.wait(), 7) << launch.stderr_text();
    EXPECT_EQ(launch.pending_stdout(), "fake application module\nearlier hand-over: other\n");
    pollfd reached{listening->fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&reached, 1, 0), 0) << "the launch went to the socket the link leads to";
    EXPECT_TRUE(fs::is_symlink(SOCKET));
}

TEST_F(Launcher, LaunchSentOnlyInPartIsNeitherDeliveredNorSentAgain) {
    fs::create_directories(module().parent_path());
    fs::copy_file(FAKE_MODULE_PATH, module());
    // An instance that is stuck: it takes connections into its backlog but
    // reads nothing, and the launch is far larger than a socket buffer holds.
    auto listening = si::listen_at(SOCKET);
    ASSERT_TRUE(listening) << listening.error();
    std::vector<std::string> argv{launcher().string()};
    for (char c = 'a'; c < 'm'; ++c) argv.emplace_back(100000, c);
    ::setenv("FAKE_MODULE_HOLD", "1", 1);
    SiProcess launch(argv);
    ::unsetenv("FAKE_MODULE_HOLD");

    // Out of time it runs the application, told that the plugin must not try
    // again: a second try would wait a second limit and could send a second
    // copy.
    EXPECT_EQ(launch.read_line(), "fake application module") << launch.stderr_text();
    EXPECT_EQ(launch.read_line(), "earlier hand-over: other");
    // The part that went out never ends while the launch runs, so the
    // instance, once it reads, drops it at its read limit.
    auto connection = si::accept_connection(listening->fd.get());
    ASSERT_TRUE(connection) << connection.error();
    const auto message = si::read_to_end(connection->get(), 2s, 1 << 24);
    EXPECT_FALSE(message) << "a message of " << message->size() << " bytes read as whole";
    pollfd more{listening->fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&more, 1, 0), 0) << "a second connection";

    launch.close_stdin();
    EXPECT_EQ(launch.wait(), 7);
    si::remove_own_socket(SOCKET, listening->device, listening->inode);
}

}  // namespace
