/*
 * Pins down the table that build_permission_table produces: the exact set of allowed command keys,
 * the shape of each grant, the empty deny and command-scope maps, and the single opener global
 * scope. The last test checks that the table's emitted data matches a run in another process. It
 * also checks that resolving config/grants.json against the permission catalogue gives a table
 * equal to the built one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "another_process.hpp"
#include "catalogue_files.hpp"
#include "emit_data.hpp"
#include "framework/ipc/permissions.hpp"
#include "grant_selection.hpp"

using namespace tarvo::framework;

namespace {

// The function-local static builds the table once, on first use, and every test in this file
// shares it.
const PermissionTable& table() {
    static const PermissionTable t = build_permission_table();
    return t;
}

// The granted commands per plugin, written out independently of the data.
const std::map<std::string, std::vector<std::string>>& expected_grants() {
    // Kept apart from the generated data, so that a change in the data shows up as a mismatch
    // here.
    static const std::map<std::string, std::vector<std::string>> grants{
        {"app", {"bundle_type", "framework_version", "identifier", "name", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "maximize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
    };
    return grants;
}

// Reads the whole file into a string. A file that cannot be opened gives an empty string rather
// than an error.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(PermissionTable, GrantsExactlyTheNinetyFourCommandsInByteOrder) {
    std::vector<std::string> expected;
    for (const auto& [plugin, commands] : expected_grants()) {
        // Keys have the form plugin:NAME|COMMAND, for example plugin:window|close.
        for (const auto& c : commands) expected.push_back("plugin:" + plugin + "|" + c);
    }
    // std::map iterates its keys in byte order, so the sorted list must equal the keys element by
    // element, order included.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> keys;
    for (const auto& [key, grants] : table().allowed) keys.push_back(key);
    EXPECT_EQ(keys.size(), 94u);
    EXPECT_EQ(keys, expected);

    std::map<std::string, int> per_plugin;
    // The plugin name lies between the seven-character prefix plugin: and the first '|'. For
    // plugin:app|name, find gives 10, so substr(7, 3) is app.
    for (const auto& key : keys) ++per_plugin[key.substr(7, key.find('|') - 7)];
    // These counts add up to the 94 keys: 5+4+5+22+2+8+1+11+4+4+28.
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 5},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 2},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 11},
                                                      {"updater", 4},
                                                      {"webview", 4},
                                                      {"window", 28}}));
}

TEST(PermissionTable, GivesEveryKeyOneLocalGrantForWindowMainOnly) {
    for (const auto& [key, grants] : table().allowed) {
        // Names the failing key in any assertion below.
        SCOPED_TRACE(key);
        // A wrong count ends the test here, before grants[0] is read.
        ASSERT_EQ(grants.size(), 1u);
        const auto& g = grants[0];
        EXPECT_EQ(g.origin.kind, GrantOrigin::Kind::Local);
        ASSERT_EQ(g.windows.size(), 1u);
        EXPECT_EQ(g.windows[0].text(), "main");
        // Checking text() as well as matches confirms that the pattern is the literal main and not
        // a glob that happens to match it.
        EXPECT_TRUE(g.windows[0].matches("main"));
        EXPECT_FALSE(g.windows[0].matches("customer-screen"));
        EXPECT_TRUE(g.webviews.empty());
        EXPECT_FALSE(g.scope.has_value());
    }
}

TEST(PermissionTable, DeniesNothingAndCarriesOnlyTheOpenerGlobalScope) {
    EXPECT_TRUE(table().denied.empty());
    EXPECT_TRUE(table().command_scopes.empty());
    EXPECT_FALSE(table().app_commands_gated);
    ASSERT_EQ(table().global_scopes.size(), 1u);
    const auto& opener = table().global_scopes.at("opener");
    std::vector<std::string> urls;
    for (const auto& v : opener.allow) {
        // std::get throws on an allow value that is not a map, which fails the test. Each map must
        // hold only a url key with a string value.
        const auto& map = std::get<ScopeValue::Map>(v.value);
        ASSERT_EQ(map.size(), 1u);
        urls.push_back(std::get<std::string>(map.at("url").value));
    }
    // The order of the URLs is checked as well as their content.
    EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());
}

TEST(PermissionTable, IsTheSameValueInEveryProcessAndIsWhatTheGrantFileResolvesTo) {
    // value() throws if emitting failed, so the lambda returns only successfully emitted data for
    // the helper to compare across processes.
    tarvo::test_support::expect_same_in_another_process([] {
        return tarvo::gen_permissions::emit_permission_data({}, build_permission_table()).value();
    });
    // TARVO_SOURCE_DIR is a string literal joined to the path by literal concatenation, so the
    // path points into the source tree.
    const auto catalogue =
        tarvo::gen_permissions::load_catalogue(TARVO_SOURCE_DIR "/config/permissions");
    ASSERT_TRUE(catalogue) << catalogue.error();
    const auto resolved = tarvo::gen_permissions::resolve_grants(
        *catalogue, read(TARVO_SOURCE_DIR "/config/grants.json"));
    ASSERT_TRUE(resolved) << resolved.error();
    // The resolved grant file must equal the built table, so the compiled-in permissions and the
    // checked-in grants cannot differ.
    EXPECT_EQ(*resolved, table());
}
