// The path plugin's rules on texts, apart from the plugin so they can be
// checked on their own. Paths are POSIX texts; nothing here touches the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::framework::path_rules {

// "." and ".." taken out, repeated and trailing slashes dropped; "" is ".".
std::string normalize(std::string_view path);
// As the `dirname` tool: "/a/b" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);
// As the `basename` tool, `suffix` removed unless it is the whole name.
std::string basename(std::string_view path, std::string_view suffix = {});
// After the last "." of the base name, without it; "" when there is none or
// the name starts with its only dot (".profile").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// The pieces joined with "/", then normalized; no pieces give ".".
std::string join(const std::vector<std::string>& pieces);
// From the last absolute piece on (else from `cwd`), normalized.
std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd);

// Where the named folders are, from the process's surroundings.
struct Surroundings {
    std::function<std::optional<std::string>(const char*)> env;  // an environment variable
    std::string home;
    std::filesystem::path executable;
    std::string identifier;
    std::string product_name;
};

// The folder named `name`; an unknown name or a folder that this system does
// not have is an error text.
std::expected<std::string, std::string> directory(std::string_view name,
                                                  const Surroundings& around);

// The names `directory` knows, in the order the documentation lists them.
const std::vector<std::string_view>& directory_names();

}  // namespace tarvo::framework::path_rules
