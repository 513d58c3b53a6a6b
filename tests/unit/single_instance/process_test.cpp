// Real instances and real second launches: every process here is the test
// program that runs the plugin as the application does.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../support/other_account.hpp"
#include "../../support/si_process.hpp"
#include "framework/single_instance/launch_message.hpp"
#include "framework/single_instance/unix_socket.hpp"

using namespace std::chrono_literals;
using namespace std::string_literals;
using tarvo::test_support::as_other_account;
using tarvo::test_support::OTHER_UID;
using tarvo::test_support::SiProcess;
namespace si = tarvo::framework::single_instance;
namespace fs = std::filesystem;

namespace {

const std::string PROGRAM = SI_INSTANCE_PATH;

struct Identity {
    std::string identifier;
    std::string path;
    explicit Identity(const std::string& name)
        : identifier("test.si-" + std::to_string(getpid()) + "-" + name),
          path(si::socket_path_for(identifier)) {
        fs::remove(path);
    }
    ~Identity() { fs::remove(path); }
};

// A directory of its own, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "si-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Starts the instance that stays and waits until it runs.
std::unique_ptr<SiProcess> start_instance(const Identity& id) {
    auto instance = std::make_unique<SiProcess>(std::vector<std::string>{PROGRAM, id.identifier});
    EXPECT_EQ(instance->read_line(), "ready") << instance->stderr_text();
    return instance;
}

nlohmann::json launch_line(std::vector<std::string> args, std::string cwd) {
    return nlohmann::json{{"args", std::move(args)}, {"cwd", std::move(cwd)}};
}

si::UniqueFd connect_to(const std::string& path) {
    si::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Whether the other side has closed this connection.
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Sends 8 MiB on a thread of its own, as a peer that floods the listener.
struct Flood {
    si::UniqueFd fd;
    std::thread sender;
    explicit Flood(si::UniqueFd connected) : fd(std::move(connected)) {
        sender = std::thread([fd = fd.get()] {
            const std::string chunk(1 << 20, 'a');
            for (int i = 0; i < 8; ++i)
                if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
        });
    }
    ~Flood() {
        // Wakes a send still blocked when a test ends early.
        shutdown(fd.get(), SHUT_RDWR);
        sender.join();
    }
};

// Another account on the same machine running its own copy of the program,
// from a folder it can reach wherever the build lives.
struct Stranger {
    TempDir dir;
    std::string program;
    Stranger() : program((dir.path / "si_instance").string()) {
        fs::copy_file(PROGRAM, program);
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    }
    std::vector<std::string> command(const Identity& id,
                                     std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv{program, id.identifier};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return as_other_account(argv);
    }
};

std::optional<struct stat> socket_file(const std::string& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return info;
}

// A socket of our user that is no instance's, as the session bus or the
// display server is: it tells whether anything connected to it.
struct ServiceOfOurs {
    TempDir dir;
    std::string path = (dir.path / "service.sock").string();
    si::ListeningSocket socket;
    ServiceOfOurs() {
        auto listening = si::listen_at(path);
        EXPECT_TRUE(listening) << listening.error();
        if (listening) socket = std::move(*listening);
    }
    // Whether anything connected since the last look.
    bool reached() const {
        bool any = false;
        for (pollfd waiting{socket.fd.get(), POLLIN, 0}; poll(&waiting, 1, 0) > 0; any = true)
            si::accept_connection(socket.fd.get());
        return any;
    }
};

const std::string NOT_NOTIFIED = "single_instance failed to notify - launching normally: ";

}  // namespace

TEST(SecondLaunchProcess, AnotherUsersInstanceGetsNoLaunchOfOursAndServesNoneOfOurs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    Identity id("stranger");
    Stranger stranger;
    // The other account took the socket path first and listens there.
    SiProcess squatter(stranger.command(id));
    ASSERT_EQ(squatter.read_line(), "ready") << squatter.stderr_text();
    const auto squatted = socket_file(id.path);
    ASSERT_TRUE(squatted);
    ASSERT_EQ(squatted->st_uid, OTHER_UID);

    // Our launch sends it nothing and runs on its own, without listening.
    auto ours = start_instance(id);
    // And what a peer of ours sends it is dropped unread.
    {
        const auto launch = si::encode_launch("/ours", std::vector<std::string>{"ours"});
        auto fd = connect_to(id.path);
        // It may have been dropped already, so the send may fail.
        send(fd.get(), launch.data(), launch.size(), MSG_NOSIGNAL);
    }
    // The stranger's own launches still reach it, after whatever came first.
    SiProcess own(stranger.command(id, {"its own"}));
    EXPECT_EQ(own.wait(), 0) << own.stderr_text();
    const auto line = squatter.read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(
        nlohmann::json::parse(*line),
        launch_line({stranger.program, id.identifier, "its own"}, fs::current_path().string()));

    ours->close_stdin();
    EXPECT_EQ(ours->wait(), 0);
    EXPECT_EQ(ours->pending_stdout(), "");
    EXPECT_EQ(ours->stderr_text(),
              NOT_NOTIFIED + "the socket file belongs to another user (uid 65534)\n");
    // The squatted file was not ours to remove, on the way in or out.
    const auto after = socket_file(id.path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_ino, squatted->st_ino);

    squatter.close_stdin();
    EXPECT_EQ(squatter.wait(), 0);
    EXPECT_EQ(squatter.pending_stdout(), "");
    // Our launch never connected; the launch our peer sent was dropped.
    EXPECT_EQ(squatter.stderr_text(),
              "single_instance failed to be notified: connection from another user (uid 0) dropped "
              "unread\n");
}

TEST(SecondLaunchProcess, IsHandedOverWithItsArgumentsAndWorkingDirectoryAndEndsSilently) {
    Identity id("args");
    auto instance = start_instance(id);
    TempDir dir;
    const auto plain = dir.path / "work dir";
    const auto not_utf8 = dir.path / "bad\xff";
    fs::create_directories(plain);
    fs::create_directories(not_utf8);

    const struct {
        const char* what;
        fs::path cwd;
        std::vector<std::string> extra;
        nlohmann::json expected;
    } cases[] = {
        {"arguments and directory",
         plain,
         {"--flag", "two words"},
         launch_line({PROGRAM, id.identifier, "--flag", "two words"}, plain.string())},
        {"no further arguments", plain, {}, launch_line({PROGRAM, id.identifier}, plain.string())},
        {"an empty argument",
         plain,
         {""},
         launch_line({PROGRAM, id.identifier, ""}, plain.string())},
        {"directory not UTF-8", not_utf8, {"x"}, launch_line({PROGRAM, id.identifier, "x"}, "")},
        {"argument not UTF-8",
         plain,
         {"caf\xe9"},
         launch_line({PROGRAM, id.identifier, "caf\xef\xbf\xbd"}, plain.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{PROGRAM, id.identifier};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        SiProcess launch(argv, c.cwd.string());
        EXPECT_EQ(launch.wait(), 0);
        EXPECT_EQ(launch.pending_stdout(), "");
        EXPECT_EQ(launch.stderr_text(), "");
        const auto line = instance->read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(nlohmann::json::parse(*line), c.expected);
    }

    instance->close_stdin();
    EXPECT_EQ(instance->wait(), 0);
    EXPECT_FALSE(fs::exists(id.path));
    EXPECT_EQ(instance->stderr_text(), "");
}

TEST(SecondLaunchProcess, LinkOrFileOfAnotherUserAtTheSocketPathGetsNothingAndIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Identity id("planted");
    ServiceOfOurs service;
    const std::vector<std::string> link{"/bin/ln", "-s", service.path, id.path};
    const struct {
        const char* what;
        std::vector<std::string> plant;
        bool by_other_account;
        std::string report;
    } cases[] = {
        {"another user's link to a socket of ours", link, true,
         "the socket path is a symbolic link"},
        {"our own link to a socket of ours", link, false, "the socket path is a symbolic link"},
        {"another user's socket that nobody listens on",
         {"/usr/bin/python3", "-c",
          "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", id.path},
         true,
         "the socket file belongs to another user (uid 65534)"},
        {"another user's plain file",
         {"/usr/bin/touch", id.path},
         true,
         "the socket file belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(id.path);
        SiProcess plant(c.by_other_account ? as_other_account(c.plant) : c.plant);
        ASSERT_EQ(plant.wait(), 0) << plant.stderr_text();
        struct stat planted{};
        ASSERT_EQ(lstat(id.path.c_str(), &planted), 0);

        // The launch runs, without listening and without handing over.
        auto instance = start_instance(id);
        instance->close_stdin();
        EXPECT_EQ(instance->wait(), 0);
        EXPECT_EQ(instance->pending_stdout(), "");
        EXPECT_EQ(instance->stderr_text(), NOT_NOTIFIED + c.report + "\n");
        EXPECT_FALSE(service.reached()) << "the launch went to the socket the link leads to";
        struct stat after{};
        ASSERT_EQ(lstat(id.path.c_str(), &after), 0) << "the planted file was removed";
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
    }
}

TEST(SecondLaunchProcess, FileOfOursLeftAtTheSocketPathIsReplacedByTheNextLaunch) {
    const struct {
        const char* what;
        void (*leave)(const Identity&);
    } cases[] = {
        {"a socket left by a killed instance",
         [](const Identity& id) {
             start_instance(id)->kill();
             ASSERT_TRUE(fs::is_socket(id.path));
         }},
        {"a plain file", [](const Identity& id) { std::ofstream(id.path) << "not a socket"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Identity id("stale");
        c.leave(id);

        auto next = start_instance(id);
        SiProcess launch({PROGRAM, id.identifier, "again"});
        EXPECT_EQ(launch.wait(), 0);
        const auto line = next->read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(nlohmann::json::parse(*line)["args"],
                  nlohmann::json({PROGRAM, id.identifier, "again"}));

        next->close_stdin();
        EXPECT_EQ(next->wait(), 0);
        EXPECT_FALSE(fs::exists(id.path));
        EXPECT_EQ(next->stderr_text(), "");
    }
}

TEST(SecondLaunchProcess, NoOtherUserCanConnectToTheListenerWhateverTheUmask) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Identity id("umask");
    const mode_t before = umask(0);
    auto instance = start_instance(id);
    umask(before);

    SiProcess attempt(as_other_account(
        {"/usr/bin/python3", "-c",
         "import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])", id.path}));
    EXPECT_NE(attempt.wait(), 0);
    EXPECT_NE(attempt.stderr_text().find("PermissionError"), std::string::npos)
        << attempt.stderr_text();

    instance->close_stdin();
    EXPECT_EQ(instance->wait(), 0);
    EXPECT_EQ(instance->stderr_text(), "");  // not even a dropped connection
}

TEST(SecondLaunchProcess, BadPeersNeverStopTheListenerNorHoldUpALaunch) {
    Identity id("peers");
    auto instance = start_instance(id);

    // Served strictly in this order, one after another.
    auto send_and_close = [&](const std::string& bytes) {
        auto fd = connect_to(id.path);
        ASSERT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    };
    send_and_close("\x01\x02 no separator");  // a call with one empty argument
    send_and_close("/w\0\0p\0\xff\xfe"s);     // not UTF-8: dropped
    send_and_close("");                       // closed at once: a call with one empty argument
    Flood huge(connect_to(id.path));          // far larger than any launch: dropped
    auto silent = connect_to(id.path);        // never sends: dropped after the time limit
    auto lingering = connect_to(id.path);     // sends a launch but never closes: dropped too
    const auto unfinished = si::encode_launch("/w", std::vector<std::string>{"p"});
    ASSERT_EQ(send(lingering.get(), unfinished.data(), unfinished.size(), 0),
              static_cast<ssize_t>(unfinished.size()));

    // The launch queues behind them and ends while they still hold the listener.
    SiProcess launch({PROGRAM, id.identifier, "after the peers"});
    EXPECT_EQ(launch.wait(), 0);
    EXPECT_FALSE(closed_by_peer(lingering.get()));

    const auto empty_call = launch_line({""}, "");
    for (int i = 0; i < 2; ++i) {
        const auto line = instance->read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(nlohmann::json::parse(*line), empty_call);
    }
    const auto line = instance->read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(nlohmann::json::parse(*line)["args"],
              nlohmann::json({PROGRAM, id.identifier, "after the peers"}));
    EXPECT_TRUE(closed_by_peer(silent.get()));
    EXPECT_TRUE(closed_by_peer(lingering.get()));

    instance->close_stdin();
    EXPECT_EQ(instance->wait(), 0);
    EXPECT_EQ(instance->pending_stdout(), "");
    const std::string failed = "single_instance failed to be notified: ";
    EXPECT_EQ(instance->stderr_text(), failed + "launch message is not valid UTF-8\n" + failed +
                                           "launch message longer than 4194304 bytes\n" + failed +
                                           "timed out waiting for the launch message\n" + failed +
                                           "timed out waiting for the launch message\n");
}

TEST(SecondLaunchProcess, TwoHundredLaunchesInARowAreAllDelivered) {
    Identity id("many");
    auto instance = start_instance(id);
    constexpr int LAUNCHES = 200;
    for (int i = 0; i < LAUNCHES; ++i) {
        SiProcess launch({PROGRAM, id.identifier, std::to_string(i)});
        ASSERT_EQ(launch.wait(), 0) << "launch " << i;
    }
    for (int i = 0; i < LAUNCHES; ++i) {
        const auto line = instance->read_line();
        ASSERT_TRUE(line) << "launch " << i << " not delivered";
        EXPECT_EQ(nlohmann::json::parse(*line)["args"][2], std::to_string(i));
    }
    instance->close_stdin();
    EXPECT_EQ(instance->wait(), 0);
    EXPECT_EQ(instance->pending_stdout(), "");
}
