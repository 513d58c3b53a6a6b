// What an application bundle says about itself in Contents/Info.plist, and
// the check an update's bundle must pass before it may replace ours.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/semver.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

struct BundleInfo {
    std::optional<std::string> identifier;     // CFBundleIdentifier
    std::optional<std::string> short_version;  // CFBundleShortVersionString
    std::optional<std::string> executable;     // CFBundleExecutable
};

// Reads Contents/Info.plist of `bundle` (XML or binary). A file that cannot
// be read keeps its operating-system error; one that is no dictionary is
// InvalidData. Keys that are missing or not texts are left empty.
std::expected<BundleInfo, IoError> read_bundle_info(const std::filesystem::path& bundle);

// A name of one file in one folder: not empty, no "/", not "." or "..".
bool is_plain_file_name(std::string_view name);

// What an update's bundle must declare: this program's identifier and the
// version the manifest offered, which must be newer than the running one.
struct BundleExpectation {
    std::string identifier;
    SemVer version;
    SemVer running;
};

// Refuses a bundle whose Info.plist does not parse, names another
// identifier or another version than the offered one (build metadata
// included), or one not newer than the running version; one whose
// CFBundleExecutable is anything but a regular executable file in
// Contents/MacOS; and one with a symbolic link on the way to that file
// (Contents, Contents/MacOS, the file itself).
std::expected<void, IoError> check_new_bundle(const std::filesystem::path& bundle,
                                              const BundleExpectation& expected);

}  // namespace tarvo::framework
