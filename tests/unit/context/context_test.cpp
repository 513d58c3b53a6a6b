/*
 * Checks the compiled-in application context: identity, the one window, security and build
 * settings, the updater's plugin settings, the permission tables, the compressed asset table and
 * the window icon. ctx() builds the context once and every test reads that same object, while the
 * icon test builds a fresh one to start a TestApp and confirms that window main is made with the
 * same icon. The helpers turn bytes into text and compute script hash sources for comparison with
 * the table's own.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../support/project_window.hpp"
#include "../../support/test_app.hpp"
#include "context/asset_table.hpp"
#include "context/build_app_context.hpp"

using namespace tarvo;
using namespace tarvo::framework;
namespace fs = std::filesystem;

namespace {

// Built on first use and kept for the rest of the process.
const AppContext& ctx() {
    static const AppContext context = *context::build_app_context();
    return context;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives the content-policy hash form 'sha256-<base64>': 32 digest bytes make 44 base64 characters,
// and with the 7 characters of "sha256-" and two quotes that is the 53 checked below.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

TEST(AppContext, HoldsTheCompiledInIdentityWindowAndSettings) {
    const auto& c = ctx();
    EXPECT_EQ(c.identity.product_name, "Tarvo");
    EXPECT_EQ(c.identity.identifier, "com.tarvo");
    EXPECT_EQ(c.identity.package_name, "tarvo");
    EXPECT_EQ(c.identity.version, *SemVer::parse("1.0.7"));
    EXPECT_TRUE(c.identity.version.pre.empty() && c.identity.version.build.empty());
    EXPECT_EQ(c.identity.version.to_string(), "1.0.7");

    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    // The six declared values, then a sample of values left to the framework.
    EXPECT_EQ(w.title, "Tarvo");
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 768);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_EQ(w.devtools, false);
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url.path, "index.html");
    EXPECT_EQ(w.resizable, true);
    EXPECT_EQ(w.maximized, false);
    EXPECT_EQ(w.visible, true);
    EXPECT_EQ(w.decorations, true);
    // These optional fields are unset in the project file and stay empty.
    EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);
    // Every field but the six declared ones holds the framework's default.
    EXPECT_EQ(w, test_support::project_main_window());

    EXPECT_FALSE(c.security.content_policy);
    EXPECT_FALSE(c.security.freeze_prototype);
    EXPECT_FALSE(c.security.asset_protocol_enabled);
    EXPECT_EQ(c.security.pattern, SecurityPolicy::Pattern::Brownfield);
    EXPECT_TRUE(c.global_api);

    ASSERT_TRUE(c.build.dev_url);
    EXPECT_EQ(c.build.dev_url->scheme, "http");
    EXPECT_EQ(c.build.dev_url->port, 1420);
    ASSERT_TRUE(c.build.frontend_dir);
    EXPECT_EQ(c.build.frontend_dir->kind, FrontendDist::Kind::Directory);
    EXPECT_EQ(c.build.frontend_dir->value, "../dist");
    EXPECT_EQ(c.build.icon_files, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"}));

    // The plugin-settings map holds the updater's settings only.
    EXPECT_EQ(c.update.size(), 1u);
    EXPECT_FALSE(c.update.contains("log") || c.update.contains("single-instance"));
    const auto& updater = c.update.at("updater");
    EXPECT_EQ(updater.size(), 2u);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const auto endpoint = updater.at("endpoints")[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/tarvo-download/latest-desktop.json"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

TEST(AppContext, CarriesTheNinetyFourGrantsAndTheThirteenManifests) {
    const auto& c = ctx();
    EXPECT_EQ(c.permissions.allowed.size(), 94u);
    EXPECT_EQ(c.catalogue.manifests.size(), 13u);
    // Equality shows that the context carries the same tables these builder functions produce.
    EXPECT_EQ(c.permissions, build_permission_table());
    EXPECT_EQ(c.catalogue, build_permission_catalogue());
}

TEST(AssetTable, LooksUpExactKeysAndDecodesAnew) {
    const auto& assets = *ctx().assets;
    // Keys match exactly: the leading slash is required, case counts and a trailing slash makes a
    // different key.
    const auto page = assets.lookup("/index.html");
    ASSERT_TRUE(page);
    EXPECT_TRUE(text(*page).starts_with("<!doctype html>") ||
                text(*page).starts_with("<!DOCTYPE html>"));
    EXPECT_FALSE(assets.lookup("index.html"));
    EXPECT_FALSE(assets.lookup("/INDEX.HTML"));
    EXPECT_FALSE(assets.lookup("/index.html/"));

    // Every entry decodes to the loader build's file, and each module's hash
    // source is the SHA-256 of its decoded bytes, main module first.
    const auto entries = assets.list_entries();
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::string> module_hashes;
    for (const auto& [key, stored] : entries) {
        const auto decoded = assets.lookup(key);
        ASSERT_TRUE(decoded) << key;
        // Dropping the key's leading "/" gives the file's path below the loader build's folder.
        std::ifstream file(fs::path(TARVO_DIST_DIR) / std::string(key).substr(1), std::ios::binary);
        const std::string on_disk(std::istreambuf_iterator<char>(file), {});
        EXPECT_EQ(text(*decoded), on_disk) << key;
        // Each stored form is smaller than its decoded bytes, so every entry is kept compressed.
        EXPECT_LT(stored.size(), decoded->size()) << key;
        // Module hashes are gathered in listing order, so they match hash_sources only if the main
        // module is listed first.
        if (key.ends_with(".js")) module_hashes.push_back(sha256_source(*decoded));
    }
    const auto hashes = assets.hash_sources("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].text, module_hashes[0]);
    EXPECT_EQ(hashes[1].text, module_hashes[1]);
    EXPECT_EQ(hashes[0].text.size(), 53u);
    // hash_sources returns the same list whatever path is asked for.
    EXPECT_EQ(assets.hash_sources("/anything"), hashes);
    // The first listed key appears in the page's text.
    EXPECT_TRUE(text(*assets.lookup("/index.html")).find(std::string(entries[0].first)) !=
                std::string::npos);
}

TEST(AssetTable, TreatsCorruptDataAsMissing) {
    const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
    // Half of a real stored entry is a truncated stream; it must read as missing, like the random
    // bytes.
    const auto full = ctx().assets->list_entries()[0].second;
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + full.size() / 2);
    context::CompiledAssetTable table({{"/a", garbage}, {"/b", cut}}, {});
    EXPECT_FALSE(table.lookup("/a"));
    EXPECT_FALSE(table.lookup("/b"));
    // Decoding empty input gives no value either.
    EXPECT_FALSE(context::brotli_decode({}));
}

TEST(WindowIcon, IsThirtyTwoSquareAndFullyOpaque) {
    const auto& icon = ctx().icon;
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->valid());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 by 32 pixels at 4 bytes each is 4096 bytes; alpha is every fourth byte, starting at index
    // 3.
    ASSERT_EQ(icon->rgba.size(), 4096u);
    for (std::size_t i = 3; i < icon->rgba.size(); i += 4) ASSERT_EQ(icon->rgba[i], 255) << i;

    // It is the icon window main is made with.
    test_support::TestApp app;
    // A freshly built context is used rather than ctx(), and the app must stop with status 0.
    app.start(new_app_builder(), *context::build_app_context());
    const auto main = app.backend->window("main");
    ASSERT_TRUE(main && main->run.icon);
    EXPECT_EQ(main->run.icon->width, 32u);
    EXPECT_TRUE(std::ranges::equal(main->run.icon->rgba, icon->rgba));
    EXPECT_EQ(app.stop(), 0);
}
