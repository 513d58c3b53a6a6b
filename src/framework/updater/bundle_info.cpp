#include "framework/updater/bundle_info.hpp"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "framework/debug.hpp"
#include "framework/updater/version_rule.hpp"

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

// The text with its length as stored: a NUL byte inside is kept (and fails
// the checks) rather than read through plist_get_string_val, which aborts
// the process on one.
std::optional<std::string> text_of(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    return value ? std::string(value, length) : std::string();
}

IoError refused(std::string why) {
    return IoError::invalid_data("the new bundle " + std::move(why));
}

// The first symbolic link on the way from `bundle` to `rel` (`rel` itself
// included), as a path below `bundle`; nothing when there is none up to
// the first piece that is missing.
std::optional<fs::path> first_link(const fs::path& bundle, const fs::path& rel) {
    fs::path shown;
    for (const auto& part : rel) {
        shown /= part;
        struct stat st{};
        if (::lstat((bundle / shown).c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) return shown;
    }
    return std::nullopt;
}

}  // namespace

std::expected<BundleInfo, IoError> read_bundle_info(const fs::path& bundle) {
    const fs::path path = bundle / "Contents" / "Info.plist";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(IoError::from_errno(errno ? errno : ENOENT));
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t raw = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
    std::unique_ptr<void, PlistDeleter> root(raw);
    if (!root || plist_get_node_type(raw) != PLIST_DICT)
        return std::unexpected(IoError::invalid_data(path.string() + " is not a property list"));
    return BundleInfo{text_of(raw, "CFBundleIdentifier"),
                      text_of(raw, "CFBundleShortVersionString"),
                      text_of(raw, "CFBundleExecutable")};
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::expected<void, IoError> check_new_bundle(const fs::path& bundle,
                                              const BundleExpectation& expected) {
    // Everything below is read through Contents: a link there would make
    // the bundle path name another folder than the one the program runs from.
    if (auto link = first_link(bundle, "Contents/MacOS"))
        return std::unexpected(refused("has a symbolic link at " + link->string()));
    auto info = read_bundle_info(bundle);
    if (!info) {
        if (info.error().os_code)
            return std::unexpected(
                refused("has no readable Contents/Info.plist: " + info.error().message));
        return std::unexpected(refused("has a Contents/Info.plist that is not a property list"));
    }
    if (info->identifier != expected.identifier)
        return std::unexpected(refused(
            "is " + (info->identifier ? debug_quote(*info->identifier) : std::string("unnamed")) +
            ", not " + debug_quote(expected.identifier)));
    const auto version = info->short_version
                             ? SemVer::parse(*info->short_version)
                             : std::expected<SemVer, std::string>(std::unexpected(std::string()));
    // Exactly the offered release, build metadata included: an older bundle
    // offered under a newer version would be offered again after the
    // relaunch, and installed again, for ever.
    if (!version || *version != expected.version)
        return std::unexpected(refused(
            "holds version " +
            (info->short_version ? debug_quote(*info->short_version) : std::string("None")) +
            ", the manifest offers " + expected.version.to_string()));
    if (!is_newer_version(*version, expected.running))
        return std::unexpected(refused("holds version " + version->to_string() +
                                       ", not newer than the running " +
                                       expected.running.to_string()));
    if (!info->executable || !is_plain_file_name(*info->executable))
        return std::unexpected(refused(
            "names no executable file (CFBundleExecutable " +
            (info->executable ? debug_quote(*info->executable) : std::string("None")) + ")"));
    const fs::path rel = fs::path("Contents") / "MacOS" / *info->executable;
    struct stat st{};
    if (auto link = first_link(bundle, rel))
        return std::unexpected(refused("has a symbolic link at " + link->string()));
    if (::lstat((bundle / rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !(st.st_mode & S_IXUSR))
        return std::unexpected(refused("has no executable file " + rel.string()));
    return {};
}

}  // namespace tarvo::framework
