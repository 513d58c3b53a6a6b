// Installing verified packages: extraction from memory, the bundle swap,
// the administrator move, and everything that must be refused.
#include "framework/updater/install.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/updater/extract.hpp"
#include "framework/updater/privileged_runner.hpp"
#include "support/scoped_env.hpp"
#include "unit/updater/update_test_support.hpp"

// After the package buffer, whose BLOCK_SIZE this header would define away.
#include <sys/mount.h>

namespace {

using namespace tarvo::framework;
using namespace tarvo::test_support;

// Each test gets a temporary folder with tmp standing in for TMPDIR and apps holding a bundle
// extracted from a 1.0.7 package. old_tree is the bundle's snapshot before any install, for
// comparison after refusals.
class Install : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp);
        // TMPDIR points into the test's folder, so anything staged there and left behind is seen
        // by expect_clean.
        tmpdir.emplace("TMPDIR", tmp.string());
        make_package(bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\necho old\n", "old", "1.0.7"),
                     dir / "old.tar.gz");
        // The installed bundle comes from the same extraction code; a non-empty snapshot shows
        // that it worked.
        ASSERT_TRUE(extract_into(dir / "old.tar.gz", bundle));
        old_tree = snapshot(bundle);
        ASSERT_FALSE(old_tree.empty());
    }
    // Members are destroyed in reverse order of declaration, so tmpdir would outlive dir;
    // resetting it here restores TMPDIR before the folder is removed.
    void TearDown() override { tmpdir.reset(); }
    std::optional<ScopedEnv> tmpdir;

    // Reads the package file into a PackageBuffer and extracts it into dest, reporting only
    // whether extraction succeeded.
    static bool extract_into(const fs::path& package, const fs::path& dest) {
        fs::create_directories(dest);
        return extract_package(PackageBuffer(bytes_of(read_file(package))), dest).has_value();
    }
    // Installs over the fixture's bundle with the test identifier, the offered version (1.0.8
    // unless given) and a running version fixed at 1.0.7; elevated defaults to an empty
    // ElevatedMove.
    std::expected<void, UpdateError> install(const std::string& package,
                                             const ElevatedMove& elevated = {},
                                             const std::string& offered = "1.0.8") {
        return install_update(PackageBuffer(bytes_of(package)), bundle,
                              {TEST_IDENTIFIER, *SemVer::parse(offered), *SemVer::parse("1.0.7")},
                              elevated);
    }
    // Numbered file names keep several packages built in one test from overwriting each other; the
    // package's bytes are returned.
    std::string package_of(const json& entries) {
        const fs::path out = dir / ("p" + std::to_string(++packages) + ".tar.gz");
        make_package(entries, out);
        return read_file(out);
    }
    // Refused as invalid data with `why` in the text, before anything changed.
    void expect_refused(const std::expected<void, UpdateError>& done, const std::string& why) {
        ASSERT_FALSE(done);
        // The error's value must hold an IoError of kind InvalidData; any other error fails the
        // check.
        const auto* io = std::get_if<IoError>(&done.error().value);
        ASSERT_NE(io, nullptr) << format_debug(done.error());
        EXPECT_EQ(io->kind, "InvalidData");
        EXPECT_NE(io->message.find(why), std::string::npos) << io->message;
        // A refusal must leave the bundle exactly as before and leave nothing behind.
        EXPECT_EQ(snapshot(bundle), old_tree);
        expect_clean();
    }
    // Nothing left in the temporary folder, nothing beside the bundle.
    void expect_clean() {
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary folder";
        std::vector<std::string> beside;
        // Only the bundle may stay in apps, so a staging folder left beside it shows up here.
        for (const auto& e : fs::directory_iterator(apps))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"Tarvo.app"});
    }

    TempDir dir;
    fs::path tmp = dir / "tmp";
    fs::path apps = dir / "apps";
    fs::path bundle = apps / "Tarvo.app";
    // The bundle's snapshot taken in SetUp, before any install.
    std::map<std::string, std::string> old_tree;
    // Counter that makes each package file name unique.
    int packages = 0;
};

// The package's top folder and executable have other names, yet the result must land at the
// installed bundle's path.
TEST_F(Install, PutsTheNewBundleInPlaceWhateverItsTopFolderIsCalled) {
    const auto entries =
        bundle_entries("Other Name.app", "tarvo-next", "#!/bin/sh\necho new\n", "new");
    auto done = install(package_of(entries));
    ASSERT_TRUE(done) << format_debug(done.error());

    fs::create_directories(dir / "expected");
    make_package(entries, dir / "expected.tar.gz");
    ASSERT_TRUE(extract_into(dir / "expected.tar.gz", dir / "expected"));
    // The installed tree must match a direct extraction of the same entries.
    EXPECT_EQ(snapshot(bundle), snapshot(dir / "expected"));
    EXPECT_EQ(read_file(bundle / "Contents/Resources/marker.txt"), "new");
    EXPECT_TRUE((fs::status(bundle / "Contents/MacOS/tarvo-next").permissions() &
                 fs::perms::owner_exec) != fs::perms::none);
    // The bundle folder is readable by others, as the archive's folder was.
    EXPECT_EQ(fs::status(bundle).permissions() & fs::perms::all, fs::perms(0755));
    expect_clean();
}

TEST_F(Install, RefusesABundleOfAnotherProgramOrVersionBeforeTouchingTheInstalledOne) {
    using Entries = json;
    // Changes the entry Tarvo.app/<name>. A null change turns it into the Contents folder entry,
    // which removes the file while the folder still exists.
    const auto with = [](Entries entries, const std::string& name, const json& change) {
        for (auto& e : entries)
            if (e["name"] == "Tarvo.app/" + name) {
                if (change.is_null())
                    e = {{"name", "Tarvo.app/Contents/"}, {"type", "dir"}};
                else
                    e.update(change);
            }
        return entries;
    };
    // A well-formed 1.0.8 bundle, matching the default offered version.
    const auto good = bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new", "1.0.8");
    // `rel` moved to `rel`.real, and a symbolic link to it in its place.
    const auto linked = [&](const std::string& rel) {
        const std::string from = "Tarvo.app/" + rel;
        Entries entries = json::array();
        for (auto e : good) {
            auto name = e["name"].get<std::string>();
            // Every entry under `from` moves under `from`.real with the rest of its path kept: for
            // Contents/MacOS, Tarvo.app/Contents/MacOS/tarvo becomes
            // Tarvo.app/Contents/MacOS.real/tarvo. The link then points to MacOS.real, relative to
            // its own folder.
            if (name.starts_with(from)) e["name"] = from + ".real" + name.substr(from.size());
            entries.push_back(e);
        }
        entries.push_back({{"name", from},
                           {"type", "symlink"},
                           {"target", fs::path(rel).filename().string() + ".real"}});
        return entries;
    };
    struct Case {
        std::string name;
        json entries;
        std::string offered;
        std::string why;  // a piece of the error text
    };
    // The version inside must equal the offered one exactly, build metadata included, and be newer
    // than the running 1.0.7. The identifier must match, and Info.plist must exist and parse. It
    // must name a plain file name that is an executable regular file, reached through no symbolic
    // link. A NUL byte is refused and written as \0 in the message.
    const std::vector<Case> cases = {
        {"older version inside", bundle_entries("Tarvo.app", "tarvo", "x", "new", "1.0.7"), "1.0.8",
         "holds version \"1.0.7\", the manifest offers 1.0.8"},
        {"pre-release inside", bundle_entries("Tarvo.app", "tarvo", "x", "new", "1.0.8-rc.1"),
         "1.0.8", "holds version"},
        {"version that is no version", bundle_entries("Tarvo.app", "tarvo", "x", "new", "eight"),
         "1.0.8", "holds version"},
        {"build metadata not the offered one", good, "1.0.8+1",
         "holds version \"1.0.8\", the manifest offers 1.0.8+1"},
        {"offered and inside, but not newer than what runs",
         bundle_entries("Tarvo.app", "tarvo", "x", "new", "1.0.7"), "1.0.7",
         "holds version 1.0.7, not newer than the running 1.0.7"},
        {"another program",
         bundle_entries("Tarvo.app", "tarvo", "x", "new", "1.0.8", "com.other.app"), "1.0.8",
         "is \"com.other.app\", not \"com.tarvo.probe\""},
        {"no Info.plist", with(good, "Contents/Info.plist", nullptr), "1.0.8",
         "has no readable Contents/Info.plist"},
        {"Info.plist that is no property list",
         with(good, "Contents/Info.plist", {{"data", "not a plist"}}), "1.0.8",
         "not a property list"},
        {"executable missing", with(good, "Contents/MacOS/tarvo", nullptr), "1.0.8",
         "has no executable file Contents/MacOS/tarvo"},
        {"executable not executable", with(good, "Contents/MacOS/tarvo", {{"mode", 0644}}), "1.0.8",
         "has no executable file"},
        {"executable a folder", with(good, "Contents/MacOS/tarvo", {{"type", "dir"}}), "1.0.8",
         "has no executable file"},
        {"Contents a symbolic link", linked("Contents"), "1.0.8",
         "has a symbolic link at Contents"},
        {"Contents/MacOS a symbolic link", linked("Contents/MacOS"), "1.0.8",
         "has a symbolic link at Contents/MacOS"},
        {"executable a symbolic link", linked("Contents/MacOS/tarvo"), "1.0.8",
         "has a symbolic link at Contents/MacOS/tarvo"},
        {"executable a path",
         with(good, "Contents/Info.plist", {{"data", info_plist("../MacOS/tarvo", "1.0.8")}}),
         "1.0.8", "names no executable file"},
        {"a NUL byte inside a text",
         with(good, "Contents/Info.plist",
              {{"data", info_plist("tarvo", std::string("1.0.8\0x", 7))}}),
         "1.0.8", "holds version \"1.0.8\\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each package is refused as invalid data, with the bundle and the folders left as they
        // were.
        expect_refused(install(package_of(c.entries), {}, c.offered), c.why);
    }
    // Build metadata is part of the version: the same on both sides installs.
    auto done = install(
        package_of(bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new", "1.0.8+build.5")), {},
        "1.0.8+build.5");
    // Identical build metadata on both sides passes the same checks that refused 1.0.8+1.
    EXPECT_TRUE(done) << format_debug(done.error());
}

TEST_F(Install, RefusesEntriesThatWouldLandOutsideTheBundle) {
    const std::string outside = (dir / "escaped").string();
    // A minimal bundle with the case's entries added at the end; every case must fail before
    // anything outside the bundle exists.
    const auto app = [](json extra) {
        json entries =
            json::array({{{"name", "Tarvo.app/"}, {"type", "dir"}},
                         {{"name", "Tarvo.app/Contents/Info.plist"}, {"data", "plist"}}});
        for (auto& e : extra) entries.push_back(e);
        return entries;
    };
    struct Case {
        std::string name;
        json entries;
    };
    // The last link cases are refused even though each link points inside when taken alone: "up"
    // goes through "here", which is ".", so here/.. is outside. In the other case x is replaced by
    // a link after y was made to point through it.
    const std::vector<Case> cases = {
        {"absolute path", app({{{"name", outside}, {"data", "x"}}})},
        {"dot-dot path", app({{{"name", "Tarvo.app/../../../escaped"}, {"data", "x"}}})},
        {"dot-dot inside a path",
         app({{{"name", "Tarvo.app/Contents/../../../../escaped"}, {"data", "x"}}})},
        {"symlink out, then a file through it",
         app({{{"name", "Tarvo.app/out"}, {"type", "symlink"}, {"target", "../../.."}},
              {{"name", "Tarvo.app/out/escaped"}, {"data", "x"}}})},
        {"absolute symlink",
         app({{{"name", "Tarvo.app/etc"}, {"type", "symlink"}, {"target", "/etc"}}})},
        {"symlink through a symlink to the top",
         app({{{"name", "Tarvo.app/here"}, {"type", "symlink"}, {"target", "."}},
              {{"name", "Tarvo.app/up"}, {"type", "symlink"}, {"target", "here/.."}}})},
        {"folder swapped for a link after a link through it",
         app({{{"name", "Tarvo.app/x/"}, {"type", "dir"}},
              {{"name", "Tarvo.app/y"}, {"type", "symlink"}, {"target", "x/.."}},
              {{"name", "Tarvo.app/x"}, {"type", "symlink"}, {"target", "."}}})},
        {"hard link to an absolute path",
         app({{{"name", "Tarvo.app/h"}, {"type", "hardlink"}, {"target", "/etc/hostname"}}})},
        {"hard link leading up", app({{{"name", "Tarvo.app/h"},
                                       {"type", "hardlink"},
                                       {"target", "Tarvo.app/../../escaped"}}})},
        {"special file", app({{{"name", "Tarvo.app/fifo"}, {"type", "fifo"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = install(package_of(c.entries));
        ASSERT_FALSE(done);
        // Only the Io kind is required here, not InvalidData as in expect_refused.
        EXPECT_EQ(done.error().kind, UpdateError::Kind::Io);
        EXPECT_EQ(snapshot(bundle), old_tree);
        // symlink_status also catches a dangling link named escaped, which exists would miss.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "escaped")));
        expect_clean();
    }
}

TEST_F(Install, RemovesWhatAnInterruptedInstallLeftAndNothingElse) {
    // The updater's own leftovers use the name tarvo-update-<euid> in the temporary folder and the
    // same name with a leading dot beside the bundle.
    const std::string ours = "tarvo-update-" + std::to_string(::geteuid());
    write_file(tmp / ours / "Contents/Info.plist", "staged");
    write_file(apps / ("." + ours) / "Contents/MacOS/tarvo", "staged beside");
    // Names that are not the updater's own, or things at its names that
    // are not its folders.
    write_file(tmp / "tarvo-update-Xy12Zq/kept", "x");
    write_file(apps / ours / "kept", "x");
    write_file(dir / "elsewhere/kept", "x");
    fs::create_directory_symlink(dir / "elsewhere", apps / ("." + ours + "-link"));
    remove_update_leftovers(bundle);
    EXPECT_FALSE(fs::exists(tmp / ours));
    EXPECT_FALSE(fs::exists(apps / ("." + ours)));
    EXPECT_TRUE(fs::exists(tmp / "tarvo-update-Xy12Zq/kept"));
    EXPECT_TRUE(fs::exists(apps / ours / "kept"));
    EXPECT_EQ(snapshot(bundle), old_tree);

    // A link, or another user's folder, at the updater's own name stays,
    // and so does what it leads to.
    fs::create_directory_symlink(dir / "elsewhere", tmp / ours);
    remove_update_leftovers(bundle);
    EXPECT_TRUE(fs::is_symlink(tmp / ours));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/kept"));
    fs::remove(tmp / ours);
    // Only root can give the folder to another user id; a folder at the leftover name owned by
    // someone else must be kept.
    if (::geteuid() == 0) {
        write_file(tmp / ours / "kept", "x");
        must_run({"chown", "-R", "65534:65534", (tmp / ours).string()});
        remove_update_leftovers(bundle);
        EXPECT_TRUE(fs::exists(tmp / ours / "kept"));
    }
}

TEST_F(Install, RefusesAPackageThatUnpacksBeyondTheBounds) {
    const auto good = bundle_entries("Tarvo.app", "tarvo", "#!/bin/sh\n", "new");
    // Builds a package with one file of `size` bytes, either sparse or fully written out.
    const auto big = [&](std::uint64_t size, bool sparse) {
        const fs::path out = dir / ("big" + std::to_string(++packages) + ".tar.gz");
        make_package_with_big_file(good, "Contents/Resources/big", size, sparse, out);
        return read_file(out);
    };
    // `count` entries in all, the top folder included.
    const auto entries = [&](std::size_t count) {
        json list = good;
        for (std::size_t i = list.size(); i < count; ++i)
            list.push_back(
                {{"name", "Tarvo.app/Contents/Resources/f" + std::to_string(i)}, {"data", ""}});
        return package_of(list);
    };
    struct Case {
        std::string name, package, why;
    };
    // Each bound is passed by one: one byte more unpacked, or one entry too many.
    const std::vector<Case> cases = {
        {"a sparse file counts its whole length", big(TARVO_TEST_UNPACKED_LIMIT + 1, true),
         "unpacks to more than"},
        {"the same file written out", big(TARVO_TEST_UNPACKED_LIMIT + 1, false),
         "unpacks to more than"},
        {"one entry too many", entries(TARVO_TEST_ENTRY_LIMIT + 1),
         "holds more than " + std::to_string(TARVO_TEST_ENTRY_LIMIT) + " entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(install(c.package), c.why);
    }
    // Right at the bounds, both install.
    for (const auto& package :
         {big(TARVO_TEST_UNPACKED_LIMIT - 1024, true), entries(TARVO_TEST_ENTRY_LIMIT)}) {
        auto done = install(package);
        EXPECT_TRUE(done) << format_debug(done.error());
    }
}

TEST_F(Install, KeepsTheOldBundleWhenThePackageIsDamaged) {
    const std::string good = package_of(bundle_entries("Tarvo.app", "tarvo", "new", "new"));
    std::string corrupt = good;
    // Every seventh byte from offset 20 is flipped. The last 8 bytes, gzip's CRC and length
    // trailer, are left as they are, so the damage sits in the compressed data.
    for (std::size_t i = 20; i < corrupt.size() - 8; i += 7)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    // An uncompressed tar of a bundle, refused because it is not gzip.
    const std::string plain_tar = [&] {
        write_file(dir / "plain/Tarvo.app/file", "x");
        must_run({"tar", "-cf", (dir / "plain.tar").string(), "-C", (dir / "plain").string(),
                  "Tarvo.app"});
        return read_file(dir / "plain.tar");
    }();
    struct Case {
        std::string name, package;
    };
    // Every damaged or empty package must fail with an Io error, leaving the old bundle and no
    // leftovers.
    for (const auto& c :
         {Case{"damaged gzip", corrupt}, Case{"truncated", good.substr(0, good.size() / 2)},
          Case{"not gzip", plain_tar}, Case{"empty", ""},
          Case{"gzip of no tar",
               [&] {
                   write_file(dir / "text", std::string(4096, 'a'));
                   must_run({"gzip", "-kf", (dir / "text").string()});
                   return read_file(dir / "text.gz");
               }()},
          Case{"no files", package_of(json::array({{{"name", "Tarvo.app/"}, {"type", "dir"}}}))}}) {
        SCOPED_TRACE(c.name);
        auto done = install(c.package);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, UpdateError::Kind::Io);
        EXPECT_EQ(snapshot(bundle), old_tree);
        expect_clean();
    }
}

// Whether this file system honours the immutable flag that stands in for a
// folder the user may not change (root ignores plain permission bits).
bool can_lock(const fs::path& dir) {
    // chattr +i succeeds only where the file system supports the immutable flag and the caller may
    // set it.
    return run_command({"chattr", "+i", dir.string()}).status == 0;
}
// Failure is ignored, as the flag may never have been set.
void unlock(const fs::path& dir) { (void)run_command({"chattr", "-i", dir.string()}); }

TEST_F(Install, KeepsTheOldBundleWhenTheMoveItselfFails) {
    // The folder is this user's, so no administrator is asked; the bundle is
    // a mount point of itself, which no rename can move. The failure comes
    // at the move, after the new bundle was unpacked, checked and flushed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // A private mount namespace keeps the bind mount out of the rest of the system.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // Making / private recursively stops the mount from propagating back to the parent namespace.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    // Binding the bundle onto itself makes it a mount point, so a rename of it fails with EBUSY,
    // code 16 in the expected debug form.
    ASSERT_EQ(::mount(bundle.c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    bool asked = false;
    // The callback only notes that it was called; a busy error is no permission problem, so it
    // must not be called.
    auto done =
        install(package_of(bundle_entries("Tarvo.app", "tarvo", "new", "new")),
                [&](const std::string&, const std::string&) -> std::expected<void, PlatformError> {
                    asked = true;
                    return {};
                });
    ::umount2(bundle.c_str(), MNT_DETACH);
    ASSERT_FALSE(done);
    EXPECT_TRUE(format_debug(done.error())
                    .starts_with("Io(\n    Os {\n        code: 16,\n        kind: ResourceBusy,"))
        << format_debug(done.error());
    EXPECT_FALSE(asked) << "the administrator was asked";
    EXPECT_EQ(snapshot(bundle), old_tree);
    expect_clean();
}

TEST_F(Install, AsksForAdministratorRightsWhenTheFolderIsLocked) {
    if (!can_lock(apps)) GTEST_SKIP() << "no immutable flag on this file system";
    const std::string package = package_of(bundle_entries("Tarvo.app", "tarvo", "new", "new"));
    std::vector<std::pair<std::string, std::string>> asked;

    // Refused (the user cancels): the old bundle stays, with the fixed text.
    auto refused = install(
        package,
        [&](const std::string& from, const std::string& to) -> std::expected<void, PlatformError> {
            asked.emplace_back(from, to);
            return std::unexpected(PlatformError::runtime("cancelled"));
        });
    ASSERT_FALSE(refused);
    // The detail "cancelled" does not appear: any refusal becomes the same PermissionDenied text.
    EXPECT_EQ(format_debug(refused.error()),
              "Io(\n    Custom {\n        kind: PermissionDenied,\n        error: \"Failed to move "
              "the new app into place\",\n    },\n)");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, bundle.string());
    EXPECT_EQ(snapshot(bundle), old_tree);
    EXPECT_TRUE(fs::is_empty(tmp));

    // Granted: the administrator replaces the bundle with the extracted one.
    auto granted = install(
        package,
        [&](const std::string& from, const std::string& to) -> std::expected<void, PlatformError> {
            unlock(apps);
            fs::remove_all(to);
            fs::rename(from, to);
            (void)can_lock(apps);
            return {};
        });
    // The immutable flag would keep the folder from being changed or removed after the test.
    unlock(apps);
    ASSERT_TRUE(granted) << format_debug(granted.error());
    EXPECT_EQ(read_file(bundle / "Contents/Resources/marker.txt"), "new");
    expect_clean();
}

// pkexec's answers as the administrator move reads them, from a stand-in
// program that answers as pkexec would.
TEST(PkexecRunner, ReadsTheUsersAnswerAndTheCommandsOutcome) {
    TempDir dir;
    const fs::path args = dir / "args";
    struct Case {
        std::string name;
        std::string script;  // after the stand-in has noted its arguments
        std::optional<PlatformError> outcome;
    };
    // The exit code and stderr decide the outcome. 126 with "Request dismissed" is a runtime
    // "dismissed", and 127 with "Not authorized" is an io error carrying the text. Any other
    // nonzero exit gives stderr trimmed of blank lines, or the exit code if stderr is silent; a
    // signal gives its number.
    const std::vector<Case> cases = {
        {"granted, command succeeded", "exit 0", std::nullopt},
        {"dismissed",
         "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
         PlatformError::runtime("dismissed")},
        {"not authorized",
         "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
         PlatformError::io(
             "not authorized: Error executing command as another user: Not authorized")},
        {"the command failed, saying why",
         "printf '\n  cannot create a folder in /apps: Operation not permitted\n\n' >&2; exit 1",
         PlatformError::io("cannot create a folder in /apps: Operation not permitted")},
        {"the command failed silently", "exit 3",
         PlatformError::io("Child process exited with code 3")},
        {"killed", "kill -9 $$", PlatformError::io("Child process killed by signal 9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir / "pkexec";
        fs::remove(program);
        // The script writes each argument on its own line before running the case's script, so the
        // argument list can be checked.
        write_file(program,
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n" + c.script + "\n",
                   fs::perms(0755));
        const PkexecRunner runner(program);
        EXPECT_TRUE(runner.available());
        const auto done = runner.run({"/apps/Tarvo.app/Contents/Helpers/tarvo-admin-install",
                                      "/tmp/x y", "/apps/Tarvo.app"});
        // "/tmp/x y" arrives as a single argument despite its space.
        EXPECT_EQ(
            read_file(args),
            "/apps/Tarvo.app/Contents/Helpers/tarvo-admin-install\n/tmp/x y\n/apps/Tarvo.app\n");
        if (!c.outcome) {
            EXPECT_TRUE(done) << done.error().detail;
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.outcome->kind);
        EXPECT_EQ(done.error().detail, c.outcome->detail);
    }
    // With no program at the path, available is false and run fails at once with a fixed detail.
    const PkexecRunner missing(dir / "no-such-pkexec");
    EXPECT_FALSE(missing.available());
    const auto none = missing.run({"/bin/true"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().detail, "pkexec is not available");
}

TEST(ExtractionSafety, FollowsLinksOnDiskWhenJudgingAPath) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "a/b");
    fs::create_directory_symlink("a/b", root / "deep");
    fs::create_directory_symlink(".", root / "self");
    // Each ".." is taken on the real folders: a/b/../.. is root and stays inside, while a/../..
    // reaches root's parent.
    EXPECT_TRUE(resolves_inside(root, "a/b/../.."));
    EXPECT_FALSE(resolves_inside(root, "a/../.."));
    EXPECT_TRUE(resolves_inside(root, "deep/../.."));  // a/b/.. /.. is root
    EXPECT_FALSE(resolves_inside(root, "self/.."));    // lexically inside, really outside
    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");
    // A cycle of links cannot be resolved and is judged not inside.
    EXPECT_FALSE(resolves_inside(root, "loop1"));
}

}  // namespace
