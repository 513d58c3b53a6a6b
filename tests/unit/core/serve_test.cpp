/*
 * Tests how serve_app_asset answers a webview request from an asset table: the requested path is
 * cut from the URL and percent-decoded, missing, corrupt or foreign requests fall back to the
 * index page, each answer carries a content type and the allowed origin, and a SecurityPolicy adds
 * its headers and completes the page's content policy with the table's script hashes. The header
 * helper reads single headers from an answer. A running application checks that each window's own
 * origin is the one allowed.
 */
#include "framework/assets/serve.hpp"

#include <gtest/gtest.h>

#include "../../support/test_app.hpp"

using namespace tarvo::framework;

namespace {

std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "<none>";
}

}  // namespace

TEST(AssetServing, AnswersEveryRequestFromTheTableAsTheLoaderExpects) {
    tarvo::test_support::MapAssetTable table;
    const std::string page = "<!DOCTYPE html>\n<html><head></head></html>";
    table.entries["/index.html"] = page;
    table.entries["/assets/main-1.js"] = "import './x.js'; console.log(1)";
    table.entries["/assets/data.json"] = "{\"a\": 1}";
    table.entries["/docs.html"] = "plain words";
    table.entries["/broken.js"] = "<corrupt>";
    const std::string o = "tarvo://localhost";
    struct Case {
        std::string url;
        std::string body_start;
        std::string type;
    };
    // Every case answers 200: anything that cannot be served from the table falls back to the
    // index page.
    const Case cases[] = {
        {o, "<!DOCTYPE", "text/html"},
        {o + "/", "<!DOCTYPE", "text/html"},
        {o + "/index.html?x=1#top", "<!DOCTYPE", "text/html"},
        {o + "/assets/main-1.js?v=2", "import", "text/javascript"},
        {o + "/assets/", "<!DOCTYPE", "text/html"},  // a directory falls back to the page
        {o + "/assets/missing.js", "<!DOCTYPE",
         "text/html"},                                 // sniffed as HTML before the extension
        {o + "/broken.js", "<!DOCTYPE", "text/html"},  // corrupt data counts as missing
        {o + "/docs", "plain words", "text/html"},     // ".html" added
        {o + "/assets/data.json", "{", "application/json"},
        {o + "/assets/main%2D1.js", "import", "text/javascript"},  // percent-decoded
        {"https://elsewhere.example/assets/main-1.js", "<!DOCTYPE", "text/html"},
    };
    for (const auto& c : cases) {
        // The last argument comes back as Access-Control-Allow-Origin in every case.
        const auto r = serve_app_asset(table, o, c.url, o);
        const std::string body(r.body.begin(), r.body.end());
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_TRUE(body.starts_with(c.body_start)) << c.url << " -> " << body;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), o) << c.url;
    }
}

// Only when the index page itself is unusable is there no fallback, giving 500 with a plain-text
// message.
TEST(AssetServing, WithoutAnyPageAnswers500WithThePath) {
    tarvo::test_support::MapAssetTable table;
    table.entries["/index.html"] = "<corrupt>";
    const auto r = serve_app_asset(table, "tarvo://localhost", "tarvo://localhost/a%ZZ%C3%28",
                                   "tarvo://localhost");
    EXPECT_EQ(r.status, 500);
    // The invalid escape %ZZ is kept literally, and %C3%28, which is not valid UTF-8, becomes
    // U+FFFD (EF BF BD) followed by "(".
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: a%ZZ\xEF\xBF\xBD(");
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
}

TEST(AssetServing, RequestedPathFollowsTheCuttingRules) {
    const std::string o = "tarvo://localhost";
    // A bare origin gives index.html, "//" gives an empty path, the trailing slash, query and
    // fragment are dropped, and escapes decode to raw UTF-8 bytes.
    EXPECT_EQ(requested_asset_path(o, o), "index.html");
    EXPECT_EQ(requested_asset_path(o, o + "//"), "");
    EXPECT_EQ(requested_asset_path(o, o + "/a/b/?q#f"), "a/b");
    EXPECT_EQ(requested_asset_path(o, o + "/%E2%80%A6"), "\xE2\x80\xA6");
}

TEST(AssetServing, AllowsTheOriginEachWindowWasOpenedWith) {
    tarvo::test_support::TestApp app;
    app.start(new_app_builder(), tarvo::test_support::minimal_context());
    ASSERT_TRUE(open_web_window(
        app.app(), "customer-screen",
        WindowUrl::external(*parse_absolute_url("https://platform.example:8443/device/x?d=2")),
        "Tarvo Customer Screen", false, true));
    // Lets the queued window creation run before assets are served for it.
    app.backend->drain();
    const std::pair<std::string, std::string> cases[] = {
        {"main", "tarvo://localhost"},
        {"customer-screen", "https://platform.example:8443"},
    };
    for (const auto& [label, origin] : cases) {
        // The allowed origin depends on the window asking: the customer screen gets the scheme,
        // host and port of the URL it was opened with, without path or query.
        const auto r = app.backend->host()->serve_asset(label, "tarvo://localhost/index.html");
        EXPECT_EQ(r.status, 200) << label;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin) << label;
    }
    EXPECT_EQ(app.stop(), 0);
}

namespace {

// Two script hash sources, returned by HashedTable for every asset.
const std::vector<HashSource> MODULE_HASHES = {{HashSource::Kind::Script, "'sha256-A='"},
                                               {HashSource::Kind::Script, "'sha256-B='"}};

class HashedTable : public tarvo::test_support::MapAssetTable {
  public:
    std::vector<HashSource> hash_sources(std::string_view) const override { return MODULE_HASHES; }
};

}  // namespace

TEST(AssetServing, APolicyGivesPagesTheirCompletedPolicyAndEveryAnswerItsExtraHeaders) {
    HashedTable table;
    table.entries["/index.html"] = "<!DOCTYPE html><html></html>";
    table.entries["/assets/main-1.js"] = "console.log(1)";
    const std::string o = "tarvo://localhost";
    SecurityPolicy policy;
    policy.content_policy = "default-src 'self'; img-src data:";
    policy.extra_headers = {{"Cross-Origin-Opener-Policy", "same-origin"},
                            {"X-Content-Type-Options", "nosniff"}};

    // The policy has default-src but no script-src, so a script-src is appended with default-src's
    // 'self' followed by both hashes.
    const auto page = serve_app_asset(table, o, o + "/", o, policy);
    EXPECT_EQ(header(page, "Content-Security-Policy"),
              "default-src 'self'; img-src data:; script-src 'self' 'sha256-A=' 'sha256-B='");
    const auto module = serve_app_asset(table, o, o + "/assets/main-1.js", o, policy);
    EXPECT_EQ(header(module, "Content-Security-Policy"), "<none>");  // pages only
    for (const auto* r : {&page, &module}) {
        EXPECT_EQ(header(*r, "Cross-Origin-Opener-Policy"), "same-origin");
        EXPECT_EQ(header(*r, "X-Content-Type-Options"), "nosniff");
    }
    // Without a policy a page goes out as stored, with no header of the policy's.
    const auto plain = serve_app_asset(table, o, o + "/", o);
    EXPECT_EQ(header(plain, "Content-Security-Policy"), "<none>");
    // Only Content-Type and Access-Control-Allow-Origin remain.
    EXPECT_EQ(plain.headers.size(), 2u);
}

TEST(AssetServing, HashSourcesGoOnlyWhereThePolicyLetsThem) {
    struct Case {
        std::string policy;
        std::string completed;
        // When set, the policy comes back unchanged.
        bool edits_disabled = false;
        // Directive names for which no edit is made; other names do not stop the script-src edit,
        // as the last case shows.
        std::vector<std::string> disabled_for = {};
    };
    // In the second case the directive name is lower-cased, a hash already present is not
    // repeated, the missing one is appended and the empty directive is dropped; with two
    // script-src directives only the first is completed and the second is removed.
    const Case cases[] = {
        {"script-src 'self'", "script-src 'self' 'sha256-A=' 'sha256-B='"},
        {"SCRIPT-SRC 'self' 'sha256-B=';; img-src x",
         "script-src 'self' 'sha256-B=' 'sha256-A='; img-src x"},
        // Scripts are unrestricted without script-src or default-src: a new
        // directive would narrow that.
        {"img-src data:", "img-src data:"},
        // A hash would switch 'unsafe-inline' off; 'none' stands alone.
        {"script-src 'self' 'unsafe-inline'", "script-src 'self' 'unsafe-inline'"},
        {"script-src 'none'", "script-src 'none'"},
        {"script-src 'self'; script-src *", "script-src 'self' 'sha256-A=' 'sha256-B='"},
        {"script-src 'self'", "script-src 'self'", true},
        {"script-src 'self'", "script-src 'self'", false, {"script-src"}},
        {"default-src 'self'",
         "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='",
         false,
         {"style-src"}},
    };
    for (const auto& c : cases) {
        SecurityPolicy settings;
        settings.policy_edits_disabled = c.edits_disabled;
        settings.policy_edits_disabled_for = c.disabled_for;
        EXPECT_EQ(complete_content_policy(c.policy, MODULE_HASHES, settings), c.completed)
            << c.policy;
    }
}
