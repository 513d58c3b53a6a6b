/*
 * Tests the build-side steps that turn manifest JSON into a checked PermissionCatalogue and a
 * grants document into a permission table. load adds each manifest text with add_manifest under
 * the name m0, m1 and so on, stops at the first error, and runs check_catalogue only after all are
 * added; resolve_grants then expands the permissions and sets a grants text names. Good inputs are
 * checked through the allowed, denied and global_scopes maps of the result, bad ones only by a
 * fragment of the error text, so rewording an error means updating these fragments.
 */
#include <gtest/gtest.h>

#include "catalogue_files.hpp"
#include "grant_selection.hpp"

using namespace tarvo::framework;
using namespace tarvo::gen_permissions;

namespace {

// Two plugins and a group set, enough to show every resolution rule.
const char* const GROUP =
    R"({"key": "core", "default_set": {"members": ["core:a:default", "core:b:allow-go"]}})";
// The commands do_it and stop give allow- and deny- permissions of their own; allow-sites names no
// command and carries a scope, and it sits in the default set beside allow-do-it.
const char* const PLUGIN_A = R"({
  "key": "core:a",
  "commands": ["do_it", "stop"],
  "permissions": [{"identifier": "allow-sites", "scope": {"allow": [{"url": "https://*"}], "deny": ["x"]}}],
  "default_set": {"members": ["allow-do-it", "allow-sites"]}
})";
const char* const PLUGIN_B =
    R"({"key": "core:b", "commands": ["go"], "default_set": {"members": ["allow-go"]}})";

std::expected<PermissionCatalogue, std::string> load(std::vector<std::string> manifests) {
    PermissionCatalogue c;
    for (std::size_t i = 0; i < manifests.size(); ++i) {
        if (auto r = add_manifest(c, manifests[i], "m" + std::to_string(i)); !r)
            return std::unexpected(r.error());
    }
    if (auto r = check_catalogue(c); !r) return std::unexpected(r.error());
    return c;
}

// The extra fields are spliced in just before "permissions", so extra must end with a comma and a
// space.
std::string grants(const std::string& permissions, const std::string& extra = "") {
    return R"({"origin": "local", "windows": ["main"], )" + extra + R"("permissions": [)" +
           permissions + "]}";
}

// Keys in the map's own iteration order, which the expected lists below must follow.
std::vector<std::string> keys(const GrantMap& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

}  // namespace

// core:default expands to core:a:default and core:b:allow-go; core:a:default gives plugin:a|do_it
// and the allow-sites scope; core:b:allow-go, reached twice, stays one grant; core:a:deny-stop
// lands in denied as plugin:a|stop. The scope is keyed by the plugin name a, not core:a.
TEST(GrantResolution, ExpandsSetsThroughGroupsIntoPluginKeysAndGlobalScopes) {
    const auto c = load({GROUP, PLUGIN_A, PLUGIN_B});
    ASSERT_TRUE(c) << c.error();
    // The same permission reached twice gives one grant; a deny permission
    // lands in `denied`.
    const auto t =
        resolve_grants(*c, grants(R"("core:default", "core:b:allow-go", "core:a:deny-stop")"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(keys(t->allowed), (std::vector<std::string>{"plugin:a|do_it", "plugin:b|go"}));
    EXPECT_EQ(t->allowed.at("plugin:b|go").size(), 1u);
    EXPECT_EQ(keys(t->denied), (std::vector<std::string>{"plugin:a|stop"}));
    ASSERT_TRUE(t->global_scopes.contains("a"));
    EXPECT_EQ(t->global_scopes.at("a").allow.size(), 1u);
    EXPECT_EQ(t->global_scopes.at("a").deny,
              (std::vector<ScopeValue>{ScopeValue{std::string("x")}}));
}

TEST(GrantResolution, RefusesWhatDoesNotResolve) {
    const auto c = load({GROUP, PLUGIN_A, PLUGIN_B});
    ASSERT_TRUE(c) << c.error();
    // Unknown manifest or permission, a name without a manifest or with an empty permission part,
    // a non-text entry, a window pattern that does not compile, an origin other than local, no
    // windows, an unknown field, a flag that is not boolean, and text that is not an object.
    const std::vector<std::pair<std::string, std::string>> cases{
        {grants(R"("nope:default")"), "no manifest `nope`"},
        {grants(R"("core:a:allow-fly")"), "has no permission or set `allow-fly`"},
        {grants(R"("default")"), "not of the form"},
        {grants(R"("core:a:")"), "not of the form"},
        {grants(R"(42)"), "must hold texts"},
        {R"({"origin": "local", "windows": ["[main"], "permissions": []})",
         "unclosed character class"},
        {R"({"origin": "remote", "windows": ["main"], "permissions": []})", "must be \"local\""},
        {R"({"origin": "local", "permissions": []})", "at least one window"},
        {grants("", R"("capabilities": 1, )"), "unknown field `capabilities`"},
        {grants("", R"("app_commands_gated": "no", )"), "true or false"},
        {"[", "not a JSON object"},
    };
    for (const auto& [text, error] : cases) {
        const auto t = resolve_grants(*c, text);
        ASSERT_FALSE(t) << text;
        EXPECT_NE(t.error().find(error), std::string::npos) << t.error();
    }
}

TEST(GrantResolution, RefusesCatalogueFilesThatContradictThemselves) {
    // An explicit allow-x collides with the one derived from command x; a manifest key appears
    // twice; a default set names an undefined member or itself; a command contains the bar that
    // keys are split on; an unknown field; a scope allow that is not a list.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{R"({"key": "p", "commands": ["x"], "permissions": [{"identifier": "allow-x"}]})"},
         "defined twice"},
        {{R"({"key": "p", "commands": ["x"]})", R"({"key": "p"})"}, "manifest `p` defined twice"},
        {{R"({"key": "p", "commands": ["x"], "default_set": {"members": ["allow-y"]}})"},
         "no permission or set"},
        {{R"({"key": "p", "default_set": {"members": ["p:default"]}})"}, "contains itself"},
        {{R"({"key": "p", "commands": ["a|b"]})"}, "bad command name"},
        {{R"({"key": "p", "version": 2})"}, "unknown field `version`"},
        {{R"({"key": "p", "permissions": [{"identifier": "x", "scope": {"allow": "s"}}]})"},
         "must be a list"},
    };
    for (const auto& [files, error] : cases) {
        const auto c = load(files);
        ASSERT_FALSE(c) << files[0];
        EXPECT_NE(c.error().find(error), std::string::npos) << c.error();
    }
}

// Both manifests load, and the errors appear only when granted: a permission pairing commands with
// a scope is refused, and a command in the core group has no plugin to key it under.
TEST(GrantResolution, RefusesScopesTiedToCommandsAndCommandsOfTheGroupItself) {
    const auto c = load(
        {R"({"key": "p", "permissions": [{"identifier": "s", "commands": {"allow": ["x"]},
                                                          "scope": {"allow": [1]}}]})",
         R"({"key": "core", "permissions": [{"identifier": "c", "commands": {"allow": ["x"]}}]})"});
    ASSERT_TRUE(c) << c.error();
    EXPECT_NE(resolve_grants(*c, grants(R"("p:s")")).error().find("command scope"),
              std::string::npos);
    EXPECT_NE(resolve_grants(*c, grants(R"("core:c")")).error().find("no plugin"),
              std::string::npos);
}
