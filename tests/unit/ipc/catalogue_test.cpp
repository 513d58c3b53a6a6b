/*
 * Pins down the permission catalogue that build_permission_catalogue returns: which manifests it
 * holds, their permission counts and key order, their default sets, the one permission that is a
 * scope only, and the naming rule all other permissions follow. A function-local static builds the
 * catalogue once, and the helpers read manifests out of it by key. The last test also compares it
 * with the catalogue loaded from the config/permissions files, and checks that the data emitted
 * from it hashes the same in a freshly started run of this test program.
 */
#include <gtest/gtest.h>

#include "another_process.hpp"
#include "catalogue_files.hpp"
#include "emit_data.hpp"
#include "framework/ipc/permissions.hpp"

using namespace tarvo::framework;

namespace {

// Built on first use and then shared by every test here, so tests may only read it.
const PermissionCatalogue& catalogue() {
    static const PermissionCatalogue c = build_permission_catalogue();
    return c;
}

// at() throws for an unknown key, so a mistyped key fails the test instead of quietly adding an
// empty manifest.
const PermissionManifest& manifest(const std::string& key) { return catalogue().manifests.at(key); }

// Dereferences default_set without checking; use it only for manifests known to have one, which
// the pair-rule test asserts for all of them.
std::vector<std::string> default_members(const std::string& key) {
    return manifest(key).default_set->members;
}

// Builds a one-entry map {"url": url}, the shape of each allow entry in the opener scope checked
// below.
ScopeValue url_entry(const char* url) {
    return ScopeValue{ScopeValue::Map{{"url", ScopeValue{std::string(url)}}}};
}

}  // namespace

// The expected list is in key order because manifests is iterated in key order; its counts add up
// to 0+24+8+10+44+16+2+22+36+152+2+7+8 = 331, which the separate total check confirms.
TEST(PermissionCatalogue, HoldsThirteenManifestsWithTheStatedPermissionCountsInKeyOrder) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    std::size_t total = 0;
    for (const auto& [key, m] : catalogue().manifests) {
        counts.emplace_back(key, m.permission_defs.size());
        total += m.permission_defs.size();
    }
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"core", 0},           {"core:app", 24},  {"core:event", 8},
        {"core:image", 10},    {"core:menu", 44}, {"core:path", 16},
        {"core:resources", 2}, {"core:tray", 22}, {"core:webview", 36},
        {"core:window", 152},  {"log", 2},        {"opener", 7},
        {"updater", 8}};
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(total, 331u);
}

// Default members keep the order they are listed in, while permission_defs is ordered by key:
// core:path's default set starts with allow-resolve-directory though its first defined permission
// is allow-basename.
TEST(PermissionCatalogue, KeepsDefaultSetsInTheirStatedOrderNotSorted) {
    EXPECT_EQ(default_members("core"),
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(default_members("core:path").front(), "allow-resolve-directory");
    EXPECT_EQ(manifest("core:path").permission_defs.begin()->first, "allow-basename");
    const auto menu = default_members("core:menu");
    EXPECT_LT(std::find(menu.begin(), menu.end(), "allow-remove"),
              std::find(menu.begin(), menu.end(), "allow-remove-at"));
    EXPECT_EQ(default_members("updater"),
              (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                        "allow-download-and-install"}));
    EXPECT_EQ(default_members("opener"),
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
    EXPECT_EQ(default_members("core:app"),
              (std::vector<std::string>{"allow-version", "allow-name", "allow-framework-version",
                                        "allow-identifier", "allow-bundle-type"}));
    EXPECT_EQ(
        default_members("core:window"),
        (std::vector<std::string>{"allow-get-all-windows",    "allow-scale-factor",
                                  "allow-inner-position",     "allow-outer-position",
                                  "allow-inner-size",         "allow-outer-size",
                                  "allow-is-fullscreen",      "allow-is-minimized",
                                  "allow-is-maximized",       "allow-is-focused",
                                  "allow-is-decorated",       "allow-is-resizable",
                                  "allow-is-maximizable",     "allow-is-minimizable",
                                  "allow-is-closable",        "allow-is-visible",
                                  "allow-is-enabled",         "allow-title",
                                  "allow-current-monitor",    "allow-primary-monitor",
                                  "allow-monitor-from-point", "allow-available-monitors",
                                  "allow-cursor-position",    "allow-theme",
                                  "allow-is-always-on-top",   "allow-internal-toggle-maximize"}));
}

// The one permission exempt from the allow/deny pair rule: it names no command and only grants a
// list of URL patterns.
TEST(PermissionCatalogue, DescribesAllowDefaultUrlsAsAScopeWithNoCommands) {
    const auto& p = manifest("opener").permission_defs.at("allow-default-urls");
    EXPECT_TRUE(p.commands.allow.empty());
    EXPECT_TRUE(p.commands.deny.empty());
    EXPECT_FALSE(p.scope.deny.has_value());  // absent, not empty
    ASSERT_TRUE(p.scope.allow.has_value());
    EXPECT_EQ(*p.scope.allow,
              (std::vector<ScopeValue>{url_entry("mailto:*"), url_entry("tel:*"),
                                       url_entry("http://*"), url_entry("https://*")}));
}

// Besides the per-manifest rules, each permission other than allow-default-urls is allow- or deny-
// plus exactly one command, with underscores turned to dashes: a command set_title must sit under
// allow-set-title or deny-set-title.
TEST(PermissionCatalogue, FollowsTheAllowDenyPairRuleEverywhereElse) {
    for (const auto& [key, m] : catalogue().manifests) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(m.set_defs.empty());
        EXPECT_FALSE(m.attached_json.has_value());
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");  // present and empty
        for (const auto& [id, p] : m.permission_defs) {
            SCOPED_TRACE(id);
            EXPECT_EQ(id, p.identifier);
            EXPECT_FALSE(p.description.has_value());  // absent, unlike the sets'
            EXPECT_FALSE(p.version.has_value());
            EXPECT_FALSE(p.platforms.has_value());
            // Checked on its own in the test above.
            if (id == "allow-default-urls") continue;
            EXPECT_FALSE(p.scope.allow || p.scope.deny);
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            const auto& named = allow ? p.commands.allow : p.commands.deny;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE((allow ? p.commands.deny : p.commands.allow).empty());
            std::string dashed = named[0];
            std::replace(dashed.begin(), dashed.end(), '_', '-');
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
        }
        // Default sets only grant: no deny- member and never allow-open-path; the core set lists
        // other manifests' default sets, so only non-core sets must name permissions of their own
        // manifest.
        for (const auto& member : m.default_set->members) {
            EXPECT_FALSE(member.starts_with("deny-")) << member;
            EXPECT_NE(member, "allow-open-path");
            if (key != "core") {
                EXPECT_TRUE(m.permission_defs.contains(member)) << member;
            }
        }
    }
}

// value() throws when emission reports an error; the digest of the emitted text must match in a
// re-executed process.
TEST(PermissionCatalogue, IsTheSameValueInEveryProcessAndMatchesItsDataFiles) {
    tarvo::test_support::expect_same_in_another_process([] {
        return tarvo::gen_permissions::emit_permission_data(build_permission_catalogue(), {})
            .value();
    });
    // What the build tool read from config/ survives the trip through the
    // generated constants unchanged.
    const auto from_files =
        tarvo::gen_permissions::load_catalogue(TARVO_SOURCE_DIR "/config/permissions");
    ASSERT_TRUE(from_files) << from_files.error();
    // Uses the catalogue's operator==, so any field the loader and the generated constants
    // disagree on fails here.
    EXPECT_EQ(*from_files, catalogue());
}
