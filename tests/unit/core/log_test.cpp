/*
 * Tests the log plugin's line layout and the preparation of its log file. format_log_line is given
 * the timestamp directly, so the test needs no clock; the file tests work in a fresh folder from
 * mkdtemp and remove it at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../../support/scoped_env.hpp"
#include "framework/log/log_plugin.hpp"

using namespace tarvo::framework;
namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the X's in place and creates the folder, which is why the template is a
// writable array and not a literal.
fs::path temp_dir() {
    char templ[] = "/tmp/tarvo-log-XXXXXX";
    return fs::path(mkdtemp(templ));
}

void write_bytes(const fs::path& file, std::size_t n) {
    fs::create_directories(file.parent_path());
    // The temporary stream truncates the file and writes n bytes of 'x'.
    std::ofstream(file, std::ios::binary) << std::string(n, 'x');
}

}  // namespace

TEST(LogLine, IsLaidOutInUtcWhateverTheLocalZone) {
    const tarvo::test_support::ScopedEnv zone("TZ", "Pacific/Kiritimati",
                                              tzset);  // UTC+14: a local date would differ
    LogRecord r{LogSeverity::Info, "tarvo", "tarvo", "src/main", 315, "checking for updates..."};
    EXPECT_EQ(format_log_line(r, 1735689599),
              "[2024-12-31][23:59:59][tarvo][INFO] checking for updates...");
    r.level = LogSeverity::Error;
    r.message = "updater failed: Network(\n    \"x\",\n)";
    EXPECT_EQ(format_log_line(r, 1741338302),
              "[2025-03-07][09:05:02][tarvo][ERROR] updater failed: Network(\n    \"x\",\n)");
}

TEST(LogFile, IsKeptAtTheLimitAndBegunAnewAboveIt) {
    const auto dir = temp_dir();
    struct Case {
        std::size_t size;
        std::uintmax_t after;
    };
    // A file of 40000 bytes is kept as is, one byte more empties it, and a small file is
    // untouched.
    for (const Case c : {Case{40000, 40000}, Case{40001, 0}, Case{10, 10}}) {
        const auto file = dir / "Library/Logs/com.tarvo/Tarvo.log";
        write_bytes(file, c.size);
        ASSERT_TRUE(prepare_log_file(file));
        EXPECT_EQ(fs::file_size(file), c.after) << c.size;
    }
    // A missing folder is created with its parents.
    const auto fresh = log_file_path(dir / "home", "com.tarvo", "Tarvo");
    ASSERT_TRUE(prepare_log_file(fresh));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(fresh, dir / "home/Library/Logs/com.tarvo/Tarvo.log");
    fs::remove_all(dir);
}

TEST(LogFile, ThatCannotBePreparedIsAnError) {
    const auto dir = temp_dir();
    // A plain file where the folder should be.
    write_bytes(dir / "Library/Logs", 1);
    EXPECT_FALSE(prepare_log_file(log_file_path(dir, "com.tarvo", "Tarvo")));
    // A folder where the file should be.
    fs::create_directories(dir / "b/Library/Logs/com.tarvo/Tarvo.log");
    EXPECT_FALSE(prepare_log_file(log_file_path(dir / "b", "com.tarvo", "Tarvo")));
    fs::remove_all(dir);
}
