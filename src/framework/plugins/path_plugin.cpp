/*
 * Answers the path commands from two sources: text rules on POSIX paths, and a lookup of named
 * user and application folders. normalize is the last step almost everywhere: join and resolve
 * feed their result to it, and the folder lookup returns normalized texts. The folder lookup reads
 * the process only through a Surroundings value, plus the user-dirs file for user folders.
 * handle_command fills that value afresh from the environment, the password database,
 * /proc/self/exe and the app's identity on each resolve_directory call. handle_command returns
 * false for any command name it does not list.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "framework/log/log.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "framework/plugins/path_rules.hpp"

namespace tarvo::framework {

namespace path_rules {

namespace {

// Splits on '/' and drops empty pieces, so "//a///b/" gives {"a", "b"} and both "" and "/" give
// none. The `at <= size` test lets a trailing slash yield one last empty piece before npos stops
// the loop. The views point into `path` and live only as long as its text.
std::vector<std::string_view> pieces_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto piece =
            path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// Drops trailing slashes but keeps a lone root: "/a//" gives "/a", and "///" gives "/".
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Example: "/a/./b/../../../c/" keeps a, then a b, then a, then nothing; the third ".." is dropped
// at the root, leaving "/c". A relative "../a/.." keeps "..", then ".. a", then ".." again.
std::string normalize(std::string_view path) {
    const bool absolute = is_absolute(path);
    std::vector<std::string_view> kept;
    for (auto piece : pieces_of(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            // A ".." cancels only a real piece, never a kept "..", so leading ones pile up in
            // relative paths ("../../x").
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(piece);
            }  // ".." above the root stays at the root
            continue;
        }
        kept.push_back(piece);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // Only a relative path can end up empty here, because an absolute one already holds "/".
    return out.empty() ? "." : out;
}

// Trailing slashes are trimmed before and after cutting at the last slash. So "/a/b/" gives "/a"
// and "/a//b" gives "/a". A slash at index 0 leaves an empty prefix that stands for the root: "/a"
// gives "/".
std::string dirname(std::string_view path) {
    auto p = trimmed(path);
    if (p.empty()) return ".";
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    p = trimmed(p.substr(0, slash));
    return p.empty() ? "/" : std::string(p);
}

// Example: "/x/b.txt/" with suffix ".txt" gives "b". A name equal to the suffix keeps it, since
// something must remain. An empty path gives "".
std::string basename(std::string_view path, std::string_view suffix) {
    auto p = trimmed(path);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    return name;
}

// Example: "a/b.tar.gz" gives "gz" and "a." gives "". ".." is excluded by name, because rfind
// would find its second dot at index 1.
std::string extname(std::string_view path) {
    const auto name = basename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return "";
    return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// A later absolute piece does not restart the path: {"a", "/b"} gives "a//b", which normalizes to
// "a/b". Empty pieces add nothing, and no pieces give ".".
std::string join(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += piece;
    }
    return normalize(joined);
}

// Walks backwards and stops at the first absolute piece, so {"x", "/a", "b"} gives "/a/b" and
// ignores "x". Inserting at the front keeps the caller's order. With no absolute piece, cwd goes
// first: {"b"} with cwd "/home/u" gives "/home/u/b".
std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd) {
    std::vector<std::string> used;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->empty()) continue;
        used.insert(used.begin(), *it);
        if (is_absolute(*it)) return join(used);
    }
    used.insert(used.begin(), std::string(cwd));
    return join(used);
}

namespace {

// The user's named folders, as the desktop's user-dirs file sets them.
std::string user_folder(const Surroundings& around, const std::string& config, const char* key,
                        const char* fallback) {
    // A missing or unreadable file makes getline fail at once, so the home-based fallback is used.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        // Only lines of the exact form KEY="value" count; a space before '=' or a missing closing
        // quote skips the line.
        if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
        auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Only a leading "$HOME" is replaced, so "$HOME/Pics" gives home + "/Pics". A value left
        // relative is skipped; the first absolute line for the key wins.
        if (value.starts_with("$HOME")) value = around.home + value.substr(5);
        if (is_absolute(value)) return normalize(value);
    }
    return join({around.home, fallback});
}

// An XDG variable counts only when it is absolute. Otherwise, with home "/home/u" and fallback
// ".config", this gives "/home/u/.config".
std::string from_env(const Surroundings& around, const char* name, const char* fallback) {
    if (auto value = around.env(name); value && is_absolute(*value)) return normalize(*value);
    return join({around.home, fallback});
}

}  // namespace

// Built once on first call. The same list feeds the error message for an unknown name.
const std::vector<std::string_view>& directory_names() {
    static const std::vector<std::string_view> names{
        "home",    "config",    "data",      "cache",    "state",    "runtime",   "temp",
        "desktop", "documents", "downloads", "music",    "pictures", "videos",    "templates",
        "public",  "appConfig", "appData",   "appCache", "appLog",   "resources", "executable"};
    return names;
}

std::expected<std::string, std::string> directory(std::string_view name,
                                                  const Surroundings& around) {
    // An unknown name also fails here when home is empty, before reaching the list of known names.
    if (around.home.empty() && name != "temp" && name != "runtime" && name != "resources" &&
        name != "executable")
        return std::unexpected("the user's home folder is not known");
    // Worked out for every name, because the app folders and the user-dirs file location build on
    // them.
    const auto config = from_env(around, "XDG_CONFIG_HOME", ".config");
    const auto data = from_env(around, "XDG_DATA_HOME", ".local/share");
    const auto cache = from_env(around, "XDG_CACHE_HOME", ".cache");
    if (name == "home") return normalize(around.home);
    if (name == "config") return config;
    if (name == "data") return data;
    if (name == "cache") return cache;
    if (name == "state") return from_env(around, "XDG_STATE_HOME", ".local/state");
    if (name == "runtime") {
        if (auto value = around.env("XDG_RUNTIME_DIR"); value && is_absolute(*value))
            return normalize(*value);
        return std::unexpected("this session has no runtime folder");
    }
    if (name == "temp") {
        if (auto value = around.env("TMPDIR"); value && is_absolute(*value))
            return normalize(*value);
        // TMPDIR that is unset, empty or relative falls back to "/tmp".
        return std::string("/tmp");
    }
    if (name == "desktop") return user_folder(around, config, "XDG_DESKTOP_DIR", "Desktop");
    if (name == "documents") return user_folder(around, config, "XDG_DOCUMENTS_DIR", "Documents");
    if (name == "downloads") return user_folder(around, config, "XDG_DOWNLOAD_DIR", "Downloads");
    if (name == "music") return user_folder(around, config, "XDG_MUSIC_DIR", "Music");
    if (name == "pictures") return user_folder(around, config, "XDG_PICTURES_DIR", "Pictures");
    if (name == "videos") return user_folder(around, config, "XDG_VIDEOS_DIR", "Videos");
    if (name == "templates") return user_folder(around, config, "XDG_TEMPLATES_DIR", "Templates");
    if (name == "public") return user_folder(around, config, "XDG_PUBLICSHARE_DIR", "Public");
    // join skips an empty identifier, so it gives the base folder itself.
    if (name == "appConfig") return join({config, around.identifier});
    if (name == "appData") return join({data, around.identifier});
    if (name == "appCache") return join({cache, around.identifier});
    // The folder of the file path that log_file_path builds from home, identifier and product
    // name.
    if (name == "appLog")
        return normalize(log_file_path(around.home, around.identifier, around.product_name)
                             .parent_path()
                             .string());
    if (name == "executable" || name == "resources") {
        if (around.executable.empty())
            return std::unexpected("the running executable is not known");
        // Example: "/X.app/Contents/MacOS/x" gives folder "/X.app/Contents/MacOS". For resources
        // that becomes "/X.app/Contents/Resources"; outside a bundle, both names give the
        // executable's folder.
        const auto folder = around.executable.parent_path();
        // Inside an application bundle the resources sit beside MacOS/.
        if (name == "resources" && folder.filename() == "MacOS" &&
            folder.parent_path().filename() == "Contents")
            return normalize((folder.parent_path() / "Resources").string());
        return normalize(folder.string());
    }
    // Lists every known name, comma-separated, in directory_names order.
    std::string known;
    for (auto n : directory_names()) known += (known.empty() ? "" : ", ") + std::string(n);
    return std::unexpected("`directory` must be one of " + known);
}

}  // namespace path_rules

namespace {

path_rules::Surroundings surroundings(const ApplicationHandle& app) {
    path_rules::Surroundings around;
    // An empty variable counts as unset, the same as a missing one.
    around.env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    // HOME comes first. If it is missing or empty, the password entry of the real user id is used;
    // if both fail, home stays empty and most folders are refused.
    if (auto home = around.env("HOME")) {
        around.home = *home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        around.home = pw->pw_dir;
    }
    std::error_code ec;
    // On failure this non-throwing overload leaves the path empty, which directory reports as an
    // unknown executable.
    around.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    around.identifier = app.context().identity.identifier;
    around.product_name = app.context().identity.product_name;
    return around;
}

}  // namespace

// Unknown names return false without touching the call. Every listed name returns true, and its
// reply or error goes through args::run.
bool PathPlugin::handle_command(std::string_view command, CommandCall& call) {
    using namespace path_rules;
    static const std::vector<std::string_view> known{
        "basename", "dirname",   "extname", "is_absolute",
        "join",     "normalize", "resolve", "resolve_directory"};
    if (std::find(known.begin(), known.end(), command) == known.end()) return false;
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        if (command == "basename") {
            reply_to_call(call, basename(in.text("path"), in.optional_text("suffix").value_or("")));
        } else if (command == "dirname") {
            reply_to_call(call, dirname(in.text("path")));
        } else if (command == "extname") {
            reply_to_call(call, extname(in.text("path")));
        } else if (command == "is_absolute") {
            reply_to_call(call, is_absolute(in.text("path")));
        } else if (command == "normalize") {
            reply_to_call(call, normalize(in.text("path")));
        } else if (command == "join") {
            reply_to_call(call, join(in.texts("paths")));
        } else if (command == "resolve") {
            std::error_code ec;
            const auto cwd = std::filesystem::current_path(ec);
            // "/" serves as the working folder when the current one cannot be read.
            reply_to_call(call, resolve(in.texts("paths"), ec ? "/" : cwd.string()));
        } else {
            const auto app = this->app();
            if (!app) in.fail("the application is gone");
            auto folder = directory(in.text("directory"), surroundings(*app));
            if (!folder) in.fail(folder.error());
            const auto below = in.optional_text("path");
            // The optional path must stay below the folder. "a/../b" normalizes to "b" and passes,
            // while "a/../../x" gives "../x" and is refused.
            if (below && is_absolute(*below)) in.wrong("path", "relative to the folder");
            if (below && normalize(*below).starts_with(".."))
                in.wrong("path", "inside the folder (no leading \"..\")");
            reply_to_call(call, below ? join({*folder, *below}) : *folder);
        }
    });
    return true;
}

}  // namespace tarvo::framework
