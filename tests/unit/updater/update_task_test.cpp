// The whole update road as a user meets it: the probe program runs from an
// application bundle in a temporary folder against the scripted server,
// installs, relaunches, or fails with one record and carries on.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "framework/updater/restart.hpp"
#include "unit/updater/update_test_support.hpp"

namespace {

using namespace tarvo::test_support;
using namespace std::chrono_literals;

// These are the log targets that records are filtered by: the shell's update task and the updater
// plugin.
constexpr const char* SHELL = "tarvo";
constexpr const char* PLUGIN = "tarvo_framework::updater";

// Holds one probe run: its exit status and each JSON line it printed, in order. The helpers below
// filter those events by kind and target.
struct ProbeRun {
    // Replaced by run_command's status. KillDuringInstall reads -1 together with no "exit" event
    // as a killed probe.
    int status = -1;
    std::vector<json> events;

    // Keeps only "record" events of one target; task-ended, main-window, exit-path and exit events
    // are skipped.
    std::vector<json> records(const std::string& target) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e["event"] == "record" && e["target"] == target) out.push_back(e);
        return out;
    }
    // Joins level and message, for example "INFO update installed", which is the form the tests
    // compare.
    std::vector<std::string> messages(const std::string& target) const {
        std::vector<std::string> out;
        for (const auto& r : records(target))
            out.push_back(r["level"].get<std::string>() + " " + r["message"].get<std::string>());
        return out;
    }
    // The probe's peak resident size in KiB, as it reported on its way out.
    std::uint64_t peak_rss_kib() const {
        // Uses the first "exit" event. It gives 0 when there is none, as for a killed probe, or
        // when the field is absent. The fault test therefore checks that the peak is above 0.
        for (const auto& e : events)
            if (e["event"] == "exit") return e.value("peak_rss_kib", std::uint64_t{0});
        return 0;
    }
    bool has(const std::string& event) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const json& e) { return e["event"] == event; });
    }
    // Records of every target, in order: "TARGET LEVEL message".
    std::vector<std::string> all_records() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e["event"] == "record")
                out.push_back(e["target"].get<std::string>() + " " + e["level"].get<std::string>() +
                              " " + e["message"].get<std::string>());
        return out;
    }
};

// Adds to the update server an apps/tmp/pkgs layout under a temporary folder. It installs the
// 1.0.7 bundle from a package with the probe as its executable. The tree it records in old_tree is
// what every failed or interrupted install must leave.
class UpdateTask : public WithUpdateServer {
  protected:
    void SetUp() override {
        WithUpdateServer::SetUp();
        // If the server could not start, nothing is built.
        if (HasFatalFailure()) return;
        fs::create_directories(tmp);
        fs::create_directories(pkgs);
        fs::create_directories(apps);
        // The old package is kept in pkgs, so install_old_bundle can unpack it again whenever a
        // test must restore the bundle.
        make_package(bundle_entries("Tarvo.app", "tarvo", "placeholder", "old", "1.0.7"),
                     pkgs / "old.tar.gz");
        install_old_bundle();
        // The snapshot is taken after the probe and helper are copied in, so later comparisons
        // include them.
        old_tree = snapshot(bundle);
    }
    void TearDown() override {
        // MNT_DETACH unmounts lazily, so a mount still in use does not stop the teardown. The
        // mounts go before the base teardown removes anything.
        for (const auto& at : mounts) ::umount2(at.c_str(), MNT_DETACH);
        WithUpdateServer::TearDown();
    }

    // Mounts made after this are this process's alone (once per test).
    void enter_own_mount_namespace() {
        // A non-empty `mounts` is how a later call knows the namespace was already entered.
        if (!mounts.empty()) return;
        // unshare needs root, which every caller checks first. Making / recursively private keeps
        // the test's mounts from propagating back to the original namespace.
        EXPECT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        EXPECT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
    }

    // Puts the installed bundle on a file system of its own with `spare`
    // bytes free. The mount lives in a mount namespace of this test's
    // process, so nothing stays mounted whatever becomes of the test.
    // Returns why it cannot be done here, or "".
    std::string put_bundle_on_small_fs(std::uint64_t spare) {
        if (::geteuid() != 0) return "mounting a small file system needs root";
        std::uint64_t used = 0;
        // Rounds each file up to whole 4096-byte blocks, so a 5000-byte file counts as 8192. The
        // tmpfs then holds the old bundle with about `spare` bytes free.
        for (const auto& e : fs::recursive_directory_iterator(bundle))
            if (e.is_regular_file()) used += (e.file_size() + 4095) / 4096 * 4096;
        enter_own_mount_namespace();
        const std::string options = "size=" + std::to_string(used + spare) + ",mode=0755";
        // nosuid and nodev stop set-id bits and device files on this file system from having any
        // effect.
        EXPECT_EQ(::mount("tmpfs", apps.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
            << std::strerror(errno);
        // When the mount failed, the failure is already recorded. The caller's HasFailure check
        // ends the test rather than skipping it.
        if (testing::Test::HasFailure()) return "";
        mounts.push_back(apps);
        // The new tmpfs hides what apps held, so the old bundle is unpacked again onto it. The
        // snapshot check confirms the bundle is the same as before.
        install_old_bundle();
        EXPECT_EQ(snapshot(bundle), old_tree);
        return "";
    }

    // Puts the temporary folder on a file system of its own, in the same
    // mount namespace as above. Returns why it cannot be done here, or "".
    std::string put_tmp_on_own_fs() {
        if (::geteuid() != 0) return "mounting a file system needs root";
        enter_own_mount_namespace();
        // Mode 01777 makes the folder world-writable with the sticky bit, which the nobody user
        // needs to stage into it.
        EXPECT_EQ(
            ::mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=01777"), 0)
            << std::strerror(errno);
        if (testing::Test::HasFailure()) return "";
        mounts.push_back(tmp);
        return "";
    }

    // Makes the installed bundle a mount point of itself, which no rename
    // can move. Returns why it cannot be done here, or "".
    std::string pin_bundle() {
        if (::geteuid() != 0) return "mounting needs root";
        enter_own_mount_namespace();
        // Binding the bundle onto itself makes it a mount point, so a later rename of it fails
        // while plain file access still works.
        if (::mount(bundle.c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind the bundle onto itself: ") + std::strerror(errno);
        mounts.push_back(bundle);
        return "";
    }

    // The installed application: our probe under the name Info.plist gives.
    void install_old_bundle() {
        // Removes everything first, so no file of a newer bundle survives the restore.
        fs::remove_all(bundle);
        // The package's top folder is Tarvo.app, so it lands at `bundle`.
        must_run({"tar", "-xzf", (pkgs / "old.tar.gz").string(), "-C", apps.string()});
        // The package's placeholder executable is replaced by the probe, so starting the bundle
        // runs the update task. The admin helper goes where the "bundle without its helper" case
        // removes it.
        fs::copy_file(TARVO_UPDATE_PROBE, bundle / "Contents/MacOS/tarvo",
                      fs::copy_options::overwrite_existing);
        fs::create_directories(bundle / "Contents/Helpers");
        fs::copy_file(TARVO_ADMIN_INSTALL, bundle / "Contents/Helpers/tarvo-admin-install",
                      fs::copy_options::overwrite_existing);
    }

    // Serves `package` (a file) as the update with `signature`, offered as `version`.
    void publish(const fs::path& package, const std::string& signature,
                 const std::string& version = "1.0.8", json package_route = {}) {
        // The manifest offers `version` with a single platform entry for linux-x86_64, the key the
        // updater looks up, as the "no entry for this platform" case shows. Its url points to
        // /pkg.tar.gz on the same server.
        server->route(
            "/latest.json",
            {{"body", json{{"version", version},
                           {"pub_date", "2025-03-07T09:05:02Z"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", server->https("/pkg.tar.gz")}, {"signature", signature}}}}}}
                          .dump()}});
        // A default route is null and becomes an object, so body_file can be added. Any keys the
        // caller gave, such as status or chunks, go to the server with it.
        if (package_route.is_null()) package_route = json::object();
        package_route["body_file"] = package.string();
        server->route("/pkg.tar.gz", package_route);
    }
    // A signed package of a new bundle whose executable writes its arguments.
    fs::path new_release(std::string* signature, std::size_t noise_bytes = 200 * 1024) {
        // The new executable writes each argument on its own line to a .part file and then renames
        // it. A test polling for `relaunched` therefore only ever sees complete contents.
        const std::string script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + relaunched.string() +
            ".part'\nmv '" + relaunched.string() + ".part' '" + relaunched.string() + "'\n";
        const fs::path out = pkgs / "new.tar.gz";
        // The new bundle's folder and executable names differ from the installed ones. The install
        // must therefore put it at Tarvo.app and start whatever its Info.plist names.
        auto entries = bundle_entries("Tarvo-1.0.8.app", "tarvo-next", script, "new");
        // Enough data that does not compress for the body to come in several
        // progress pieces of 64 KiB.
        std::mt19937 random(7);
        std::string noise(noise_bytes, '\0');
        for (auto& c : noise) c = static_cast<char>(random());
        entries.push_back(
            {{"name", "Tarvo-1.0.8.app/Contents/Resources/noise.txt"}, {"data", base64_of(noise)}});
        make_package(entries, out);
        *signature = sign_file(out);
        return out;
    }

    // Builds the command from the bundle's executable, the manifest address (the server's
    // /latest.json when empty), the fixture key, the elevation mode and `extra`. The wrapper goes
    // in front of all of them, and env is added to TMPDIR.
    ProbeRun run_probe(const std::vector<std::string>& extra = {}, const std::string& manifest = "",
                       const std::string& elevation = "refuse",
                       const std::vector<std::string>& env = {},
                       const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> args = {
            (bundle / "Contents/MacOS/tarvo").string(),
            "--manifest",
            manifest.empty() ? server->https("/latest.json") : manifest,
            "--pubkey",
            fixture_pubkey_b64(),
            "--elevation",
            elevation};
        args.insert(args.end(), extra.begin(), extra.end());
        // Taken before the wrapper is inserted and from after the executable's path. For example
        // it is {"--manifest", url, "--pubkey", key, "--elevation", "refuse", "--flag", "two
        // words", ""}, which the relaunched program must receive unchanged.
        probe_args.assign(args.begin() + 1, args.end());
        args.insert(args.begin(), wrapper.begin(), wrapper.end());
        // The probe stages under `tmp`, which failed and completed roads must leave empty.
        std::vector<std::string> environment = {"TMPDIR=" + tmp.string()};
        environment.insert(environment.end(), env.begin(), env.end());
        auto r = run_command(args, environment);
        ProbeRun run{r.status, {}};
        std::istringstream lines(r.out);
        // Each non-empty line of standard output is one JSON event from the probe.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) run.events.push_back(json::parse(line));
        return run;
    }

    // What every failed road must leave: one shell ERROR last, the bundle as
    // it was, empty temporary folders, and a shell that carries on.
    void expect_failed_road(const ProbeRun& run, const std::string& debug_start) {
        // The probe's completion handler exits with 0 whether the task failed or not, so a failed
        // update still ends normally.
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.has("task-ended"));
        // The main window is only checked if the event was printed; when present it must still
        // exist.
        for (const auto& e : run.events)
            if (e["event"] == "main-window") {
                EXPECT_TRUE(e["present"].get<bool>());
            }
        const auto shell = run.messages(SHELL);
        ASSERT_FALSE(shell.empty());
        EXPECT_EQ(shell.front(), "INFO checking for updates...");
        // debug_start is the beginning of the error's debug form that follows the fixed "ERROR
        // updater failed: " prefix.
        EXPECT_TRUE(shell.back().starts_with("ERROR updater failed: " + debug_start))
            << shell.back();
        // A failure must be reported exactly once by the shell, whatever else it logs.
        EXPECT_EQ(std::count_if(shell.begin(), shell.end(),
                                [](const std::string& m) { return m.starts_with("ERROR"); }),
                  1);
        EXPECT_EQ(std::count(shell.begin(), shell.end(), "INFO update installed"), 0);
        EXPECT_EQ(snapshot(bundle), old_tree);
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary folder";
        // Only apps, tmp and pkgs may remain in the test folder, and apps must hold the bundle
        // alone. This catches staging copies left beside the bundle.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(e.path() == apps || e.path() == tmp || e.path() == pkgs) << e.path();
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    }

    TempDir dir;
    fs::path apps = dir / "apps";
    fs::path bundle = apps / "Tarvo.app";
    fs::path tmp = dir / "tmp";
    fs::path pkgs = dir / "pkgs";
    fs::path relaunched = dir / "pkgs" / "relaunched-with.txt";
    // The bundle's tree as installed, which failed roads and kills are compared against;
    // note_bundle can take it again.
    std::map<std::string, std::string> old_tree;
    // Set by each run_probe to the arguments after the executable, for comparison with what the
    // relaunch received.
    std::vector<std::string> probe_args;
    // Each mount made in the private namespace, undone in TearDown.
    std::vector<fs::path> mounts;
};

TEST_F(UpdateTask, InstallsTheUpdateAndRelaunchesWithTheOriginalArguments) {
    std::string signature;
    const fs::path package = new_release(&signature);
    // The route asks the server to cut the body into small chunks. Progress records must still
    // come in steps of at least 64 KiB.
    publish(package, signature, "1.0.8", {{"chunks", {1000, 2000}}});
    const auto size = fs::file_size(package);

    // One argument holds a space and another is empty; both must reach the relaunched program
    // exactly.
    auto run = run_probe({"--flag", "two words", ""});
    EXPECT_EQ(run.status, 0);
    // On success the application leaves through its exit path before the task's completion handler
    // runs, so no task-ended event appears.
    EXPECT_TRUE(run.has("exit-path")) << "the application did not leave through its exit path";
    EXPECT_FALSE(run.has("task-ended"));

    const auto shell = run.messages(SHELL);
    // Guards the slice below: the first record, at least three progress lines, then "download
    // finished" and "update installed".
    ASSERT_GE(shell.size(), 5u) << testing::PrintToString(run.all_records());
    EXPECT_EQ(shell.front(), "INFO checking for updates...");
    // Running totals, each with the announced length, up to the whole
    // package, in steps of 64 KiB or more (the last one aside).
    std::vector<std::string> progress(shell.begin() + 1, shell.end() - 2);
    ASSERT_GE(progress.size(), 3u);
    std::uint64_t last = 0;
    for (const auto& p : progress) {
        std::uint64_t total = 0, announced = 0;
        // "Some(N)" is the announced length, printed as a present optional.
        ASSERT_EQ(std::sscanf(p.c_str(), "INFO downloaded %lu from Some(%lu)", &total, &announced),
                  2)
            << p;
        // Only the final total may be closer than 64 KiB to the previous one, since it is the
        // remainder.
        if (total != size) {
            EXPECT_GE(total - last, 64u * 1024) << p;
        }
        EXPECT_GT(total, last);
        EXPECT_EQ(announced, size);
        last = total;
    }
    EXPECT_EQ(last, size);
    EXPECT_EQ(shell[shell.size() - 2], "INFO download finished");
    EXPECT_EQ(shell.back(), "INFO update installed");
    EXPECT_TRUE(run.messages(PLUGIN).empty());

    // The new process: the executable the new Info.plist names.
    for (int i = 0; i < 200 && !fs::exists(relaunched); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(relaunched)) << "the new bundle was not started";
    std::string expected;
    for (const auto& a : probe_args) expected += a + "\n";
    // One line per original argument; the empty argument gives an empty line.
    EXPECT_EQ(read_file(relaunched), expected);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/marker.txt"), "new");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Three answers offer nothing: the running version itself, a prerelease of it (which ranks below
// 1.0.7), and a 204. Each must log only the check message and ask only for the manifest.
TEST_F(UpdateTask, EndsQuietlyWhenNoUpdateIsOffered) {
    std::string signature;
    const fs::path package = new_release(&signature);
    for (const auto& offer :
         {std::string("1.0.7"), std::string("1.0.7-rc.1"), std::string("204")}) {
        SCOPED_TRACE(offer);
        // Resets between offers, so requests() counts only this run's requests.
        server->reset();
        if (offer == "204")
            server->route("/latest.json", {{"status", 204}});
        else
            publish(package, signature, offer);
        auto run = run_probe();
        EXPECT_EQ(run.all_records(),
                  std::vector<std::string>{"tarvo INFO checking for updates..."});
        EXPECT_TRUE(run.has("task-ended"));
        EXPECT_EQ(snapshot(bundle), old_tree);
        EXPECT_EQ(server->requests().size(), 1u) << "the package was asked for";
    }
}

// Describes one failure scenario. arrange prepares the server and files and returns the manifest
// address, "" for the default one, or "skip: " and a reason. The remaining fields say how the
// failure must be reported.
struct Fault {
    std::string name;
    std::function<std::string(UpdateTask&)> arrange;  // returns the manifest address, or ""
    std::string debug_start;                          // how the shell's error begins
    std::vector<std::string> plugin;                  // the plugin's own records, as prefixes
    std::string elevation = "refuse";
    // When set, the probe is started through the TARVO_NO_EXCHANGE wrapper.
    bool no_exchange = false;      // as on a file system that cannot exchange two names
    std::string debug_holds = "";  // a text the shell's error must hold
    // When false, the test also requires that only /latest.json was requested and that no download
    // finished.
    bool downloads = true;         // false: the package is never asked for
};

// Lets gtest show a Fault by its name in failure messages.
void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// Makes the fixture's protected helpers public. The arrange functions receive an UpdateTask& and
// cast it to this class to reach them.
class UpdateTaskFaults : public UpdateTask, public testing::WithParamInterface<Fault> {
  public:
    // Test bodies reach the fixture's helpers through these.
    void serve(const fs::path& package, const std::string& signature,
               const std::string& version = "1.0.8", json route = {}) {
        publish(package, signature, version, std::move(route));
    }
    fs::path release(std::string* signature, std::size_t noise_bytes = 200 * 1024) {
        return new_release(signature, noise_bytes);
    }
    std::string bundle_on_small_fs(std::uint64_t spare) { return put_bundle_on_small_fs(spare); }
    std::string bundle_pinned() { return pin_bundle(); }
    const fs::path& bundle_folder() { return bundle; }
    // Used after an arrange step changes the bundle on purpose, so the failed-road check expects
    // that changed tree.
    void note_bundle() { old_tree = snapshot(bundle); }
    fs::path signed_package(const json& entries, std::string* signature,
                            const fs::path& key = fixture_secret_key()) {
        const fs::path out = pkgs / "custom.tar.gz";
        make_package(entries, out);
        *signature = sign_file(out, key);
        return out;
    }
    // The big file is sparse, so the package stays small while its unpacked size is `size` bytes.
    fs::path signed_sparse_package(std::uint64_t size, std::string* signature) {
        const fs::path out = pkgs / "sparse.tar.gz";
        make_package_with_big_file(bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new"),
                                   "Contents/Resources/big", size, true, out);
        *signature = sign_file(out);
        return out;
    }
    fs::path file_with(const std::string& bytes) {
        const fs::path out = pkgs / "raw.bin";
        write_file(out, bytes);
        return out;
    }
    fs::path signed_bytes(const std::string& bytes, std::string* signature) {
        const fs::path out = file_with(bytes);
        *signature = sign_file(out);
        return out;
    }
    UpdateServer& srv() { return *server; }
    TempDir& folder() { return dir; }
    const fs::path& apps_folder() { return apps; }
};

// Runs one Fault from arrangement to the checks that every failure shares, then applies its own
// extra checks.
TEST_P(UpdateTaskFaults, EndsInOneRecordAndLeavesTheApplicationRunnable) {
    const auto& fault = GetParam();
    const std::string manifest = fault.arrange(*this);
    // Stops when arrange recorded a failure, such as a mount that did not succeed.
    if (HasFailure()) return;
    if (manifest.starts_with("skip: ")) GTEST_SKIP() << manifest.substr(6);
    auto run = run_probe({}, manifest, fault.elevation, {},
                         fault.no_exchange ? std::vector<std::string>{TARVO_NO_EXCHANGE}
                                           : std::vector<std::string>{});
    (void)run_command({"chattr", "-i", apps.string()});
    expect_failed_road(run, fault.debug_start);
    if (!fault.debug_holds.empty()) {
        const auto shell = run.messages(SHELL);
        EXPECT_NE(shell.back().find(fault.debug_holds), std::string::npos) << shell.back();
    }

    // Whatever the server does, the probe holds at most a package and a
    // little more (sanitizers keep freed memory and add their own).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GT(run.peak_rss_kib(), 0u) << "the probe reported no peak";
    // The bound is the package limit in KiB plus 30 × 1024 KiB, that is 30 MiB of headroom.
    EXPECT_LE(run.peak_rss_kib(), TARVO_TEST_PACKAGE_LIMIT / 1024 + 30 * 1024);
#endif

    // Progress comes in pieces of 64 KiB or more, however the server cuts
    // the body, and never beyond the package limit.
    std::vector<std::uint64_t> totals{0};
    for (const auto& m : run.messages(SHELL))
        if (std::uint64_t total = 0;
            std::sscanf(m.c_str(), "INFO downloaded %lu from", &total) == 1)
            totals.push_back(total);
    // Stops before the last total, which may be a short remainder.
    for (std::size_t i = 1; i + 1 < totals.size(); ++i)
        EXPECT_GE(totals[i] - totals[i - 1], 64u * 1024);
    EXPECT_LE(totals.back(), TARVO_TEST_PACKAGE_LIMIT);

    if (!fault.downloads) {
        for (const auto& r : server->requests())
            EXPECT_EQ(r["path"], "/latest.json") << "asked for more than the manifest";
        const auto shell = run.messages(SHELL);
        EXPECT_EQ(std::count(shell.begin(), shell.end(), "INFO download finished"), 0);
    }

    const auto plugin = run.messages(PLUGIN);
    // Plugin records must match in number and in order, each by its prefix.
    ASSERT_EQ(plugin.size(), fault.plugin.size()) << testing::PrintToString(plugin);
    for (std::size_t i = 0; i < plugin.size(); ++i)
        EXPECT_TRUE(plugin[i].starts_with(fault.plugin[i])) << plugin[i];
    if (!plugin.empty()) {
        // The plugin's record comes just before the shell's.
        const auto all = run.all_records();
        // The plugin's record must be next to last overall, directly before the shell's error.
        EXPECT_TRUE(all[all.size() - 2].starts_with(PLUGIN)) << testing::PrintToString(all);
    }
}

// The list is built once in a function-local static and referenced by INSTANTIATE_TEST_SUITE_P.
const std::vector<Fault>& faults() {
    static const std::vector<Fault> list = [] {
        using T = UpdateTaskFaults;
        // Routes /latest.json to the given response and returns "", so the probe uses the default
        // manifest address.
        auto manifest = [](json response) {
            return [response](UpdateTask& t) {
                static_cast<T&>(t).srv().route("/latest.json", response);
                return std::string();
            };
        };
        // Serves `value` as the manifest's JSON body.
        auto body = [&](const json& value) { return manifest({{"body", value.dump()}}); };
        // A good update, while the bundle's folder is one this user may not
        // change; `without_helper` takes the administrator's helper out of
        // the installed bundle first.
        auto locked_folder = [](bool without_helper) {
            // Serves a good update, then makes apps immutable so no one, root included, can change
            // it. A file system without chattr support skips the case.
            return [without_helper](UpdateTask& base) {
                auto& t = static_cast<T&>(base);
                std::string sig;
                t.serve(t.release(&sig), sig);
                if (without_helper) {
                    fs::remove_all(t.bundle_folder() / "Contents/Helpers");
                    // The bundle was changed on purpose, so old_tree is taken again.
                    t.note_bundle();
                }
                if (run_command({"chattr", "+i", t.apps_folder().string()}).status != 0)
                    return std::string("skip: no immutable flag on this file system");
                return std::string();
            };
        };
        // `make` builds the package file and its signature. It is served as 1.0.8 with any extra
        // route settings.
        auto package = [](std::function<fs::path(T&, std::string*)> make, json route = {}) {
            return [make, route](UpdateTask& base) {
                auto& t = static_cast<T&>(base);
                std::string sig;
                const fs::path p = make(t, &sig);
                t.serve(p, sig, "1.0.8", route);
                return std::string();
            };
        };
        // The prefix shared by the plugin records of every manifest that fails to deserialize.
        const std::string not_set = "ERROR failed to deserialize update response: ";
        const std::string no_status =
            "ERROR update endpoint did not respond with a successful status code";
        return std::vector<Fault>{
            {"no connection",
             [](UpdateTask&) {
                 return "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
             },
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"TLS failure",
             [](UpdateTask& t) {
                 // An https address on the server's plain http port, so the TLS handshake fails.
                 return "https://127.0.0.1:" + std::to_string(static_cast<T&>(t).srv().http_port) +
                        "/x";
             },
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"untrusted root",
             [](UpdateTask& t) { return static_cast<T&>(t).srv().untrusted("/latest.json"); },
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"status 404", manifest({{"status", 404}}), "ReleaseNotFound", {no_status}},
            {"what an interrupted install left, then status 500",
             [](UpdateTask& base) {
                 // The staging folder at both of its places, as a kill left
                 // it: the next check removes it, whatever its answer.
                 auto& t = static_cast<T&>(base);
                 // Leftovers of a killed install sit in both places: the staging folder in tmp and
                 // the dot-named old bundle beside the installed one. The 500 answer fails the
                 // check, yet expect_failed_road still requires both to be gone.
                 const std::string name = "tarvo-update-" + std::to_string(::geteuid());
                 write_file(t.folder() / "tmp" / name / "Contents/Info.plist", "staged");
                 write_file(t.apps_folder() / ("." + name) / "Contents/Info.plist",
                            "old bundle after the exchange");
                 t.srv().route("/latest.json", {{"status", 500}});
                 return std::string();
             },
             "ReleaseNotFound",
             {no_status}},
            {"status 500", manifest({{"status", 500}}), "ReleaseNotFound", {no_status}},
            {"empty body", manifest({{"body", ""}}), "Http(", {}},
            {"body not JSON", manifest({{"body", "<!doctype html>"}}), "Http(", {}},
            {"JSON null",
             manifest({{"body", "null"}}),
             "Serialization(",
             {not_set + "invalid type: null"}},
            {"version and name",
             body({{"version", "1.0.8"},
                   {"name", "1.0.8"},
                   {"url", "https://h.invalid/p"},
                   {"signature", "s"}}),
             "Serialization(",
             {not_set + "duplicate field `version`"}},
            {"bad pub_date",
             body({{"version", "1.0.8"},
                   {"pub_date", "2025-03-07"},
                   {"url", "https://h.invalid/p"},
                   {"signature", "s"}}),
             "Serialization(",
             {not_set + "invalid value for `pub_date`"}},
            {"missing url",
             body({{"version", "1.0.8"}, {"signature", "s"}}),
             "Serialization(",
             {not_set + "the `url` field was not set on the updater response"}},
            {"missing signature",
             body({{"version", "1.0.8"}, {"url", "https://h.invalid/p"}}),
             "Serialization(",
             {not_set + "the `signature` field was not set on the updater response"}},
            {"no entry for this platform",
             body({{"version", "1.0.8"},
                   {"platforms",
                    {{"darwin-aarch64", {{"url", "https://h.invalid/p"}, {"signature", "s"}}}}}}),
             "TargetNotFound(\n    \"linux-x86_64\",\n)",
             {}},
            {"package 404",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 t.serve(t.release(&sig), sig, "1.0.8", {{"status", 404}});
                 return std::string();
             },
             "Network(\n    \"Download request failed with status: 404 Not Found\",\n)",
             {}},
            {"connection reset mid-body",
             package(
                 [](T& t, std::string* s) { return t.signed_bytes(std::string(300000, 'z'), s); },
                 {{"reset_after", 100000}}),
             "Http(",
             {}},
            {"lying Content-Length",
             package([](T& t, std::string* s) { return t.release(s); },
                     {{"content_length", "999999"}}),
             "Http(",
             {}},
            {"empty package",
             package([](T& t, std::string* s) {
                 // The signature belongs to the release, but the served body is empty.
                 t.release(s);  // a good signature, of another body
                 return t.file_with("");
             }),
             "Minisign(",
             {}},
            {"wrong key",
             package([](T& t, std::string* s) {
                 const auto other = make_key_pair(t.folder().path() / "pkgs");
                 return t.signed_package(bundle_entries("Tarvo.app", "tarvo", "x", "evil"), s,
                                         other.secret);
             }),
             "Minisign(\n    \"The signature was created with a different key than the one "
             "provided\",\n)",
             {}},
            {"tampered package",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 const fs::path p = t.release(&sig);
                 std::string data = read_file(p);
                 // Flips one bit in the middle of the package after signing.
                 data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 1);
                 write_file(p, data);
                 t.serve(p, sig);
                 return std::string();
             },
             "Minisign(\n    \"Signature verification failed\",\n)",
             {}},
            {"damaged gzip",
             package([](T& t, std::string* s) {
                 std::string data = read_file(t.release(s));
                 // XORs every fifth byte from offset 30 on, leaving the last 8 bytes alone. It is
                 // signed again afterwards, so the signature passes and the failure comes from
                 // unpacking.
                 for (std::size_t i = 30; i + 8 < data.size(); i += 5)
                     data[i] = static_cast<char>(data[i] ^ 0x33);
                 return t.signed_bytes(data, s);
             }),
             "Io(",
             {}},
            {"tar with escaping entries",
             package([](T& t, std::string* s) {
                 json entries = bundle_entries("Tarvo.app", "tarvo", "x", "evil");
                 // One entry climbs out of the bundle with "..", and a symlink points above it;
                 // unpacking must refuse both.
                 entries.push_back({{"name", "Tarvo.app/../../escaped.txt"}, {"data", "gotcha"}});
                 entries.push_back(
                     {{"name", "Tarvo.app/link"}, {"type", "symlink"}, {"target", "../../.."}});
                 return t.signed_package(entries, s);
             }),
             "Io(",
             {}},
            {"certificate for another host name",
             [](UpdateTask& t) { return static_cast<T&>(t).srv().wrong_host("/latest.json"); },
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"manifest redirected to plain http",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 t.serve(t.release(&sig), sig);
                 // The https manifest answers with a 302 to a plain http address, which must not
                 // be followed.
                 t.srv().route(
                     "/moved.json",
                     {{"status", 302},
                      {"headers", json::array({{"Location", t.srv().http("/latest.json")}})}});
                 return t.srv().https("/moved.json");
             },
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"endless manifest", manifest({{"endless", true}}), "Http(", {}},
            {"manifest never answered",
             manifest({{"stall_head", true}}),
             "Http(",
             {"ERROR failed to check for updates: "}},
            {"endless package",
             package([](T& t, std::string* s) { return t.release(s); }, {{"endless", true}}),
             "Http(\n    HttpError {\n        kind: Body,",
             {}},
            {.name = "endless trailers on the manifest",
             .arrange =
                 manifest({{"body", "{\"version\": \"1.0.8\"}"}, {"endless_trailers", true}}),
             .debug_start = "Http(\n    HttpError {\n        kind: Body,",
             .debug_holds = "the trailer lines of the answer exceed the limit of 102400 bytes"},
            {.name = "endless trailers on the package",
             .arrange = package([](T& t, std::string* s) { return t.release(s); },
                                {{"endless_trailers", true}}),
             .debug_start = "Http(\n    HttpError {\n        kind: Body,",
             .debug_holds = "the trailer lines of the answer exceed the limit of 102400 bytes"},
            {.name = "manifest one byte at a time",
             .arrange = manifest({{"body", "{\"version\": \"1.0.8\"}"}, {"drip", 2}}),
             .debug_start = "Http(\n    HttpError {\n        kind: Body,",
             .debug_holds = "did not end within its deadline of " +
                            std::to_string(TARVO_TEST_DEADLINE_SECONDS) + " seconds"},
            {.name = "package one byte at a time",
             .arrange = package([](T& t, std::string* s) { return t.release(s); }, {{"drip", 2}}),
             .debug_start = "Http(\n    HttpError {\n        kind: Body,",
             // The package's deadline has its announced size's share too.
             .debug_holds = "did not end within its deadline of " +
                            std::to_string(TARVO_TEST_DEADLINE_SECONDS + 1) + " seconds"},
            {"announced size above the limit",
             package([](T& t, std::string* s) { return t.release(s); },
                     {{"content_length", std::to_string(TARVO_TEST_PACKAGE_LIMIT + 1)}}),
             "Http(\n    HttpError {\n        kind: Body,",
             {}},
            {"stalled package",
             package([](T& t, std::string* s) { return t.release(s); }, {{"stall_after", 70000}}),
             "Http(",
             {}},
            {"one byte per packet",
             package(
                 [](T& t, std::string* s) {
                     // The server sends one byte per packet. The body must still arrive whole and
                     // fail only at verification, since the signature belongs to another body.
                     t.release(s);  // a good signature, of another body
                     std::mt19937 random(3);
                     std::string data(100 * 1024, '\0');
                     for (auto& c : data) c = static_cast<char>(random());
                     return t.file_with(data);
                 },
                 {{"trickle", 1}}),
             "Minisign(\n    \"Signature verification failed\",\n)",
             {}},
            {"tampered package, legacy signature",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 const fs::path p = t.release(&sig);
                 // The hashed signature is replaced by a legacy signature of the same package
                 // before the package is changed.
                 sig = sign_file(p, fixture_secret_key(), true);
                 std::string data = read_file(p);
                 // Flips a bit a third of the way in, after signing.
                 data[data.size() / 3] = static_cast<char>(data[data.size() / 3] ^ 4);
                 write_file(p, data);
                 t.serve(p, sig);
                 return std::string();
             },
             "Minisign(\n    \"Signature verification failed\",\n)",
             {}},
            {"package of another version than the manifest's",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 // The manifest offers 1.0.9, but the bundle inside says 1.0.8.
                 t.serve(t.release(&sig), sig, "1.0.9");
                 return std::string();
             },
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the new bundle holds "
             "version \\\"1.0.8\\\", the manifest offers 1.0.9\",",
             {}},
            {"running release offered again under build metadata",
             [](UpdateTask& base) {
                 // The genuine, signed package of the running 1.0.7, offered
                 // as 1.0.7+1 (newer by the tie-break): installing it would
                 // relaunch into the same offer, for ever.
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 const fs::path p = t.signed_package(
                     bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "old", "1.0.7"), &sig);
                 // The leading "v" is accepted; the error shows the offer as 1.0.7+1.
                 t.serve(p, sig, "v1.0.7+1");
                 return std::string();
             },
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the new bundle holds "
             "version \\\"1.0.7\\\", the manifest offers 1.0.7+1\",",
             {}},
            {"package whose Contents is a symbolic link",
             package([](T& t, std::string* s) {
                 json entries = json::array();
                 // Moves every entry under Contents to Real, since "Tarvo.app/Contents" is 18
                 // characters, and adds a symlink named Contents that points to Real.
                 for (auto e : bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new")) {
                     auto name = e["name"].get<std::string>();
                     if (name.starts_with("Tarvo.app/Contents"))
                         e["name"] = "Tarvo.app/Real" + name.substr(18);
                     entries.push_back(e);
                 }
                 entries.push_back(
                     {{"name", "Tarvo.app/Contents"}, {"type", "symlink"}, {"target", "Real"}});
                 return t.signed_package(entries, s);
             }),
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the new bundle has a "
             "symbolic link at Contents\",",
             {}},
            {"package of another program",
             package([](T& t, std::string* s) {
                 return t.signed_package(bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n",
                                                        "other", "1.0.8", "org.other"),
                                         s);
             }),
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the new bundle is "
             "\\\"org.other\\\", not \\\"com.tarvo.probe\\\"\",",
             {}},
            {"package without its executable",
             package([](T& t, std::string* s) {
                 auto entries = bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new");
                 entries.erase(4);  // Contents/MacOS/tarvo
                 return t.signed_package(entries, s);
             }),
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the new bundle has "
             "no executable file Contents/MacOS/tarvo\",",
             {}},
            {"package that unpacks beyond the bound",
             package([](T& t, std::string* s) {
                 // A few kilobytes that would unpack to more than the bound.
                 return t.signed_sparse_package(TARVO_TEST_UNPACKED_LIMIT + 1, s);
             }),
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the package unpacks "
             "to more than " +
                 std::to_string(TARVO_TEST_UNPACKED_LIMIT) + " bytes\",",
             {}},
            {"package with more entries than the bound",
             package([](T& t, std::string* s) {
                 auto entries = bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new");
                 // Adds empty files until the entry count is one more than the limit.
                 while (entries.size() <= TARVO_TEST_ENTRY_LIMIT)
                     entries.push_back({{"name", "Tarvo.app/Contents/Resources/f" +
                                                     std::to_string(entries.size())},
                                        {"data", ""}});
                 return t.signed_package(entries, s);
             }),
             "Io(\n    Custom {\n        kind: InvalidData,\n        error: \"the package holds "
             "more than " +
                 std::to_string(TARVO_TEST_ENTRY_LIMIT) + " entries\",",
             {}},
            {"disk full during extraction",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 // The new bundle is unpacked beside the installed one, as
                 // the temporary folder lies on another file system, and
                 // 1 MiB is left there for a 4 MiB file.
                 if (auto why = t.bundle_on_small_fs(1 << 20); !why.empty()) return "skip: " + why;
                 std::string sig;
                 t.serve(t.release(&sig, 3 << 20), sig);
                 return std::string();
             },
             "Io(\n    Os {\n        code: 28,\n        kind: StorageFull,",
             {}},
            {"file system that cannot exchange two names",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 std::string sig;
                 t.serve(t.release(&sig), sig);
                 // The case's no_exchange flag, set below, runs the probe through the wrapper that
                 // removes the exchange ability.
                 return std::string();
             },
             "Io(\n    Custom {\n        kind: Unsupported,\n        error: \"the file system of ",
             {},
             "refuse",
             true},
            {"unwritable bundle folder, elevation refused",
             locked_folder(false),
             "Io(\n    Custom {\n        kind: PermissionDenied,\n        error: \"Failed to move "
             "the new app into place\",\n",
             {}},
            {"unwritable bundle folder, no pkexec",
             locked_folder(false),
             "Io(\n    Custom {\n        kind: PermissionDenied,\n        error: \"Failed to move "
             "the new app into place: this user may not change ",
             {},
             "missing",
             false,
             "",
             false},
            {"unwritable bundle folder, bundle without its helper",
             locked_folder(true),
             "Io(\n    Custom {\n        kind: PermissionDenied,\n        error: \"Failed to move "
             "the new app into place: the bundle has no helper ",
             {},
             "root",
             false,
             "",
             false},
            {"the move fails in the user's own folder",
             [](UpdateTask& base) {
                 auto& t = static_cast<T&>(base);
                 // The bundle is a mount point: the folder is the user's,
                 // yet the bundle cannot be moved (EBUSY) once the new one
                 // is unpacked and checked.
                 if (auto why = t.bundle_pinned(); !why.empty()) return "skip: " + why;
                 std::string sig;
                 t.serve(t.release(&sig), sig);
                 return std::string();
             },
             "Io(\n    Os {\n        code: 16,\n        kind: ResourceBusy,",
             {}},
        };
    }();
    return list;
}

// gtest test names allow only letters, digits and underscores, so every other character becomes
// '_'.
INSTANTIATE_TEST_SUITE_P(Faults, UpdateTaskFaults, testing::ValuesIn(faults()),
                         [](const testing::TestParamInfo<Fault>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(UpdateTask, InstallsThroughTheAdministratorWhenTheUserMayNotChangeTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing the administrator needs root";
    // A release whose files would give others write access, unpacked by a
    // user whose file-creation mask lets it through.
    auto entries = bundle_entries("Tarvo-1.0.8.app", "tarvo-next",
                                  "#!/bin/sh\ntouch '" + relaunched.string() + "'\n", "new");
    // These entries ask for mode 0777. With the umask 0 wrapper, extraction keeps those bits, so
    // only the helper can remove them.
    entries.push_back(
        {{"name", "Tarvo-1.0.8.app/Contents/Resources/shared/"}, {"type", "dir"}, {"mode", 0777}});
    entries.push_back({{"name", "Tarvo-1.0.8.app/Contents/Resources/shared/open.txt"},
                       {"data", "x"},
                       {"mode", 0777}});
    make_package(entries, pkgs / "admin.tar.gz");
    publish(pkgs / "admin.tar.gz", sign_file(pkgs / "admin.tar.gz"));
    // The user's: the installed bundle, the temporary folder and where the
    // new program writes. Root's: the folder the bundle lies in.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(tmp, fs::perms(01777));
    fs::permissions(pkgs, fs::perms(0777));
    // 65534 is the user the probe becomes with --user nobody.
    must_run({"chown", "-R", "65534:65534", bundle.string()});

    // The wrapper clears the umask and execs the probe; "$0" is the first argument after the
    // script.
    auto run = run_probe({"--user", "nobody"}, "", "root", {},
                         {"sh", "-c", "umask 0; exec \"$0\" \"$@\""});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.messages(SHELL).back(), "INFO update installed")
        << testing::PrintToString(run.all_records());

    // The new bundle is root's, with no write bits for others, no set-id
    // bits, and nothing of the old one is left.
    EXPECT_EQ(read_file(bundle / "Contents/Resources/marker.txt"), "new");
    // The new bundle names its executable tarvo-next, so an old tarvo left behind would mean a
    // merge instead of a replacement.
    EXPECT_FALSE(fs::exists(bundle / "Contents/MacOS/tarvo"));
    for (auto it = fs::recursive_directory_iterator(bundle);
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat st{};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << it->path();
        EXPECT_EQ(st.st_gid, 0u) << it->path();
        // No group or other write bits, and no setuid, setgid or sticky bit, on any entry.
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX), 0u) << it->path();
    }
    // 0777 as given in the package becomes 0755.
    EXPECT_EQ(
        fs::status(bundle / "Contents/Resources/shared/open.txt").permissions() & fs::perms::all,
        fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(tmp));
    // The new program started, as the user.
    for (int i = 0; i < 200 && !fs::exists(relaunched); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(relaunched));
    struct stat st{};
    ASSERT_EQ(::stat(relaunched.c_str(), &st), 0);
    // The relaunch runs as the user who started the probe, not as root.
    EXPECT_EQ(st.st_uid, 65534u);
}

// The helper on a staged tree that extraction would never leave: set-id
// files and folders, and files that others may write. The copy it puts in
// place has none of that.
TEST(AdministratorHelper, CopiesWithoutSetIdBitsOrWriteBitsForOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    TempDir dir;
    const fs::path staged = dir / "staged";
    const fs::path bundle = dir / "apps/Tarvo.app";
    write_file(bundle / "Contents/Resources/marker.txt", "old");
    write_file(staged / "Contents/Info.plist", info_plist("tarvo", "1.0.8"));
    write_file(staged / "Contents/MacOS/tarvo", "#!/bin/sh\n");
    write_file(staged / "Contents/MacOS/setuid-tool", "#!/bin/sh\n");
    write_file(staged / "Contents/MacOS/setgid-tool", "#!/bin/sh\n");
    write_file(staged / "Contents/Resources/shared/open.txt", "x");
    must_run({"chown", "-R", "65534:65534", staged.string()});
    // After the change of owner, which would clear set-id bits.
    const std::map<std::string, mode_t> given = {{"Contents/MacOS/tarvo", 0775},
                                                 {"Contents/MacOS/setuid-tool", 04755},
                                                 {"Contents/MacOS/setgid-tool", 02755},
                                                 {"Contents/Resources/shared", 03777},
                                                 {"Contents/Resources/shared/open.txt", 0666},
                                                 {"", 02775}};
    for (const auto& [rel, mode] : given)
        ASSERT_EQ(::chmod((staged / rel).c_str(), mode), 0) << rel;

    // Runs the helper directly as root, with the staged folder first and the destination second.
    const auto run = run_command({TARVO_ADMIN_INSTALL, staged.string(), bundle.string()});
    ASSERT_EQ(run.status, 0);

    // Executables and folders become 0755 and other files 0644, all owned by root.
    const std::map<std::string, mode_t> expected = {{"Contents/MacOS/tarvo", 0755},
                                                    {"Contents/MacOS/setuid-tool", 0755},
                                                    {"Contents/MacOS/setgid-tool", 0755},
                                                    {"Contents/Resources/shared", 0755},
                                                    {"Contents/Resources/shared/open.txt", 0644},
                                                    {"", 0755}};
    // Prints four octal digits including the set-id bits: 04755 gives "4755".
    const auto octal = [](mode_t mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
        return std::string(text);
    };
    for (const auto& [rel, mode] : expected) {
        struct stat st{};
        ASSERT_EQ(::lstat((bundle / rel).c_str(), &st), 0) << rel;
        EXPECT_EQ(octal(st.st_mode), octal(mode)) << rel;
        EXPECT_EQ(st.st_uid, 0u) << rel;
        EXPECT_EQ(st.st_gid, 0u) << rel;
    }
    // The old marker must be gone, so the bundle was replaced rather than merged.
    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/marker.txt"));
    // No staging or old copy may remain beside the bundle.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "apps"), fs::directory_iterator()), 1);
}

// A sparse file the user staged takes no more room in root's copy.
TEST(AdministratorHelper, KeepsSparseFilesSparse) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    TempDir dir;
    const fs::path staged = dir / "staged";
    const fs::path bundle = dir / "apps/Tarvo.app";
    write_file(bundle / "Contents/Resources/marker.txt", "old");
    write_file(staged / "Contents/Resources/sparse", "");
    // 256 << 20 bytes is a 256 MiB apparent size, almost all of it holes.
    const std::uint64_t size = 256 << 20;
    must_run(
        {"truncate", "-s", std::to_string(size), (staged / "Contents/Resources/sparse").string()});
    // Some data in the middle, between two holes.
    must_run({"sh", "-c",
              "printf middle | dd of='" + (staged / "Contents/Resources/sparse").string() +
                  "' bs=1 seek=100000000 conv=notrunc status=none"});

    ASSERT_EQ(run_command({TARVO_ADMIN_INSTALL, staged.string(), bundle.string()}).status, 0);
    const fs::path copy = bundle / "Contents/Resources/sparse";
    struct stat st{};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    // st_blocks counts 512-byte units, so the copy must occupy under 1 MiB on disk.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20)
        << "the holes were written out";
    std::ifstream in(copy, std::ios::binary);
    // This is the same offset that dd wrote "middle" to.
    in.seekg(100000000);
    std::string middle(6, '\0');
    in.read(middle.data(), 6);
    EXPECT_EQ(middle, "middle");
}

// Where the bundle's file system cannot exchange two names, root's helper
// leaves the installed bundle as it is rather than move it away and back.
TEST(AdministratorHelper, RefusesAFileSystemThatCannotExchange) {
    TempDir dir;
    const fs::path staged = dir / "staged";
    const fs::path bundle = dir / "apps/Tarvo.app";
    write_file(bundle / "Contents/Resources/marker.txt", "old");
    write_file(staged / "Contents/Resources/marker.txt", "new");
    const auto before = snapshot(bundle);

    // The shell sends standard error into the captured output; "$0" is the wrapper, followed by
    // the helper and its arguments.
    const auto run = run_command({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", TARVO_NO_EXCHANGE,
                                  TARVO_ADMIN_INSTALL, staged.string(), bundle.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("cannot exchange two folders in one step"), std::string::npos)
        << run.out;
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "apps"), fs::directory_iterator()), 1);
}

TEST_F(UpdateTask, TheAdministratorsFailureReachesTheRecord) {
    std::string signature;
    publish(new_release(&signature), signature);
    // Root itself cannot change an immutable folder.
    if (run_command({"chattr", "+i", apps.string()}).status != 0)
        GTEST_SKIP() << "no immutable flag on this file system";
    // Even with root granted, the immutable folder makes the helper fail. Its error text must
    // reach the shell's record.
    auto run = run_probe({}, "", "root");
    (void)run_command({"chattr", "-i", apps.string()});
    expect_failed_road(run,
                       "Io(\n    Custom {\n        kind: PermissionDenied,\n        error: "
                       "\"Failed to move the new app into place: cannot create a folder in ");
}

// Where the parts of an installation lie: the temporary folder on the
// bundle's file system, on another one (the update is staged beside the
// bundle), or a bundle folder only the administrator may change.
enum class Layout { SameFileSystem, TempElsewhere, Administrator };

// Runs the install once per Layout. The helpers give the arguments, elevation mode and bundle
// ownership that the administrator layout needs.
class KillDuringInstall : public UpdateTask, public testing::WithParamInterface<Layout> {
  protected:
    // The user's: the bundle and the temporary folder; root's: the folder
    // the bundle lies in.
    void hand_bundle_to_user() {
        if (GetParam() == Layout::Administrator)
            must_run({"chown", "-R", "65534:65534", bundle.string()});
    }
    std::vector<std::string> user() const {
        return GetParam() == Layout::Administrator ? std::vector<std::string>{"--user", "nobody"}
                                                   : std::vector<std::string>{};
    }
    std::string elevation() const {
        return GetParam() == Layout::Administrator ? "root" : "refuse";
    }
};

TEST_P(KillDuringInstall, LeavesAWholeRunnableApplicationAndTheNextCheckRemovesTheRest) {
    // Only the first layout works without root; the others mount file systems or change ownership.
    if (GetParam() != Layout::SameFileSystem && ::geteuid() != 0)
        GTEST_SKIP() << "this layout needs root";
    if (GetParam() == Layout::TempElsewhere) {
        ASSERT_EQ(put_tmp_on_own_fs(), "");
    } else if (GetParam() == Layout::Administrator) {
        fs::permissions(dir.path(), fs::perms(0755));
        fs::permissions(tmp, fs::perms(01777));
        fs::permissions(pkgs, fs::perms(0777));
        hand_bundle_to_user();
    }
    std::string signature;
    publish(new_release(&signature), signature);
    // The follow-up check uses this manifest, which offers nothing.
    server->route("/nothing.json", {{"status", 204}});
    // The bundle folder holds the bundle and nothing else; the temporary
    // folder is empty.
    const auto expect_only_the_bundle = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(apps))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Tarvo.app"});
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary folder";
    };

    std::vector<std::map<std::string, std::string>> after_kills;
    std::map<std::string, std::string> new_tree;
    // Each pass kills the probe at the next step through TARVO_TEST_KILL_AT_STEP. The loop ends at
    // the first run that completes, or after 199 steps.
    for (int step = 1; step < 200 && new_tree.empty(); ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        auto run =
            run_probe(user(), "", elevation(), {"TARVO_TEST_KILL_AT_STEP=" + std::to_string(step)});
        // A killed probe printed no exit event and leaves status at -1.
        if (!run.has("exit") && run.status == -1) {
            // Killed: a whole application that starts.
            after_kills.push_back(snapshot(bundle));
            // The bundle at its path must name an executable that can be run.
            auto exe = tarvo::framework::bundle_executable(bundle);
            ASSERT_TRUE(exe) << format_debug(exe.error());
            EXPECT_EQ(::access(exe->c_str(), X_OK), 0) << *exe;
            // One more start, offered nothing: its check removes the rest.
            // (The new release's executable is a script; the probe stands
            // in for it.)
            if (after_kills.back() != old_tree)
                fs::copy_file(TARVO_UPDATE_PROBE, bundle / "Contents/MacOS/tarvo",
                              fs::copy_options::overwrite_existing);
            auto next = run_probe(user(), server->https("/nothing.json"), elevation());
            EXPECT_EQ(next.all_records(),
                      std::vector<std::string>{"tarvo INFO checking for updates..."});
            expect_only_the_bundle();
            // After a kill past the swap, the old bundle is restored for the next step, and handed
            // to nobody again for the administrator layout.
            if (after_kills.back() != old_tree) {
                install_old_bundle();
                hand_bundle_to_user();
            }
            continue;
        }
        // The first step the install no longer reaches: it ran to the end.
        EXPECT_EQ(run.messages(SHELL).back(), "INFO update installed");
        new_tree = snapshot(bundle);
        expect_only_the_bundle();
    }
    ASSERT_FALSE(new_tree.empty()) << "the install never ran to its end";
    // Fewer than 6 kills would leave too few points of the install tested.
    ASSERT_GE(after_kills.size(), 6u) << "too few points of the install were tried";
    std::size_t old_seen = 0, new_seen = 0;
    for (const auto& tree : after_kills) {
        // Every kill must leave either the whole old tree or the whole new one.
        EXPECT_TRUE(tree == old_tree || tree == new_tree)
            << "the bundle path held a mixed or partial application";
        old_seen += tree == old_tree;
        new_seen += tree == new_tree;
    }
    // Kills came both before and after the bundle changed.
    EXPECT_GT(old_seen, 0u);
    // Kills must have come both before and after the bundle changed.
    EXPECT_GT(new_seen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KillDuringInstall,
                         testing::Values(Layout::SameFileSystem, Layout::TempElsewhere,
                                         Layout::Administrator),
                         [](const testing::TestParamInfo<Layout>& info) {
                             // The names spell out each layout for the test list.
                             switch (info.param) {
                                 case Layout::SameFileSystem:
                                     return std::string("TempOnTheBundlesFileSystem");
                                 case Layout::TempElsewhere:
                                     return std::string("TempOnAnotherFileSystem");
                                 case Layout::Administrator:
                                     return std::string("AdministratorPath");
                             }
                             return std::string();
                         });

TEST(Relaunch, StartsTheExecutableInfoPlistNamesAndNothingElse) {
    TempDir dir;
    const fs::path bundle = dir / "B.app";
    const fs::path out = dir / "args.txt";
    // The script joins its arguments with '|' and writes them through a .part file, so the test
    // reads them once complete.
    make_package(
        bundle_entries("B.app", "renamed-exe",
                       "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() + ".part'; mv '" +
                           out.string() + ".part' '" + out.string() + "'\n",
                       "x"),
        dir / "b.tar.gz");
    must_run({"tar", "-xzf", (dir / "b.tar.gz").string(), "-C", dir.path().string()});
    // Returns the child's pid, which the test waits for before reading the output.
    auto pid = tarvo::framework::launch_bundle(bundle, {"a", "b c"});
    ASSERT_TRUE(pid) << format_debug(pid.error());
    int status = 0;
    ::waitpid(*pid, &status, 0);
    EXPECT_EQ(read_file(out), "a|b c|");

    // An Info.plist that names a path outside Contents/MacOS, or none at all.
    write_file(bundle / "Contents/Info.plist",
               "<plist "
               "version=\"1.0\"><dict><key>CFBundleExecutable</key><string>../../x</string></"
               "dict></plist>");
    // An executable path leaving Contents/MacOS is refused.
    EXPECT_FALSE(tarvo::framework::launch_bundle(bundle, {}));
    fs::remove(bundle / "Contents/Info.plist");
    auto missing = tarvo::framework::launch_bundle(bundle, {});
    ASSERT_FALSE(missing);
    // Without an Info.plist the failure kind is "NotFound".
    EXPECT_EQ(missing.error().kind, "NotFound");
}

}  // namespace
