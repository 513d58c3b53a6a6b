/*
 * Checks how resolve_command_access picks the grants for a command key from a PermissionTable by
 * page origin and by window or web-view label, how a matching deny overrides allows, and how
 * page_origin decides whether a URL counts as local. The helpers below build grants from compiled
 * ShellPatterns. Each test fills a fresh table, runs a list of cases through the function and
 * compares the grants it returns with the ones expected.
 */
#include <gtest/gtest.h>

#include "framework/ipc/page_origin.hpp"
#include "framework/ipc/permissions.hpp"

using namespace tarvo::framework;

namespace {

// Dereferences the compile result without checking it, so callers must pass only pattern texts
// that compile.
ShellPattern pat(const char* text) { return *ShellPattern::compile(text); }

// Builds a grant for local pages with no scope. The web-view list defaults to empty, so a grant
// made with one argument matches by window label alone.
CommandGrant local(std::vector<ShellPattern> windows, std::vector<ShellPattern> webviews = {}) {
    return {GrantOrigin::local(), std::move(windows), std::move(webviews), std::nullopt};
}

const PageOrigin LOCAL = PageOrigin::local();
const PageOrigin PLATFORM = PageOrigin::remote("https://platform.example/main?d=2");

}  // namespace

TEST(ResolveCommandAccess, NeedsBothTheOriginAndALabelToMatch) {
    PermissionTable t;
    const CommandGrant remote{
        GrantOrigin::remote(pat("https://platform.example/*")), {pat("*")}, {}, std::nullopt};
    // The cases name grants by their index in this list, so the matches must come back in the same
    // order as the table.
    t.allowed["plugin:a|x"] = {local({pat("main")}), remote, local({pat("other")}, {pat("wv-*")})};

    struct Case {
        const char* window;
        const char* webview;
        PageOrigin origin;
        std::vector<std::size_t> grants;  // indexes into the entry, in table order
    };
    // For main/wv-1, grant 0 matches by window and grant 2 matches by web view, so both are
    // returned. The remote grant 1 is never returned for LOCAL pages, whatever the labels.
    const Case cases[] = {
        {"main", "main", LOCAL, {0}},
        {"second", "second", LOCAL, {}},
        {"second", "wv-1", LOCAL, {2}},  // the web-view pattern alone suffices
        {"main", "wv-1", LOCAL, {0, 2}},
        {"main", "main", PLATFORM, {1}},
        {"main", "main", PageOrigin::remote("https://elsewhere.example/"), {}},
    };
    for (const auto& c : cases) {
        const auto found = resolve_command_access(t, "plugin:a|x", c.window, c.webview, c.origin);
        std::vector<CommandGrant> expected;
        // operator[] finds the existing entry here, and the grants are copied so that they are
        // compared by value.
        for (auto i : c.grants) expected.push_back(t.allowed["plugin:a|x"][i]);
        // When nothing matches, the result must be falsy rather than an empty list.
        if (expected.empty()) {
            EXPECT_FALSE(found) << c.window << "/" << c.webview;
        } else {
            ASSERT_TRUE(found) << c.window << "/" << c.webview;
            EXPECT_EQ(*found, expected);
        }
    }
    // Keys are compared exactly: a different case or a trailing separator finds no entry.
    EXPECT_FALSE(resolve_command_access(t, "plugin:a|X", "main", "main", LOCAL));
    EXPECT_FALSE(resolve_command_access(t, "plugin:a|x|", "main", "main", LOCAL));
}

TEST(ResolveCommandAccess, LetsAMatchingDenyWinOverAnyAllow) {
    PermissionTable t;
    t.allowed["plugin:a|x"] = {local({pat("*")})};
    // The deny covers only the window second. So main still passes, and second is refused even
    // though the allow * also matches it.
    t.denied["plugin:a|x"] = {local({pat("second")})};
    EXPECT_TRUE(resolve_command_access(t, "plugin:a|x", "main", "main", LOCAL));
    EXPECT_FALSE(resolve_command_access(t, "plugin:a|x", "second", "second", LOCAL));
    // A deny for local pages takes nothing from remote ones.
    t.allowed["plugin:a|x"].push_back(
        {GrantOrigin::remote(pat("https://*")), {pat("*")}, {}, std::nullopt});
    // The remote allow applies because the deny's local origin does not match the PLATFORM origin.
    EXPECT_TRUE(resolve_command_access(t, "plugin:a|x", "second", "second", PLATFORM));
}

TEST(PageOrigin, IsLocalOnlyForTheAppLocalOriginOrAFrontEndAddress) {
    // A front end compiled in from a directory has no address of its own.
    const std::string_view directory = "";
    const std::string_view dev_server = "http://localhost:1420/";
    struct Case {
        const char* url;
        std::string_view frontend;
        bool local;
    };
    // Only the scheme and host decide, compared without regard to case, and any port is accepted.
    // Userinfo or a longer host makes the page remote. A front-end address adds local pages on its
    // own port only.
    const Case cases[] = {
        {"tarvo://localhost/index.html", directory, true},
        {"tarvo://localhost", directory, true},
        {"tarvo://localhost/?q#f", directory, true},
        {"tarvo://localhost:8080/x", directory, true},  // scheme and domain decide
        {"TARVO://LOCALHOST/x", directory, true},
        {"tarvo://localhost.evil.example/", directory, false},
        {"tarvo://localhost@evil.example/", directory, false},
        {"tarvo://other/", directory, false},
        {"https://localhost/", directory, false},
        {"https://platform.example/main?d=2", directory, false},
        {"http://localhost:1420/", directory, false},  // a directory adds no origin
        {"http://localhost:1420/page", dev_server, true},
        {"http://localhost:1421/page", dev_server, false},
        {"about:blank", directory, false},
        {"", directory, false},
    };
    for (const auto& c : cases) {
        // The app-local origin is the second argument. A local page yields PageOrigin::local(),
        // and any other page yields a remote origin holding its URL unchanged.
        const auto origin = page_origin(c.url, "tarvo://localhost", c.frontend);
        EXPECT_EQ(origin, c.local ? PageOrigin::local() : PageOrigin::remote(c.url)) << c.url;
    }
}
