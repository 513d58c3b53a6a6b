#include <gtest/gtest.h>

#include "framework/assets/serve.hpp"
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
    const Case cases[] = {
        {o, "<!DOCTYPE", "text/html"},
        {o + "/", "<!DOCTYPE", "text/html"},
        {o + "/index.html?x=1#top", "<!DOCTYPE", "text/html"},
        {o + "/assets/main-1.js?v=2", "import", "text/javascript"},
        {o + "/assets/", "<!DOCTYPE", "text/html"},          // a directory falls back to the page
        {o + "/assets/missing.js", "<!DOCTYPE", "text/html"},  // sniffed as HTML before the extension
        {o + "/broken.js", "<!DOCTYPE", "text/html"},          // corrupt data counts as missing
        {o + "/docs", "plain words", "text/html"},             // ".html" added
        {o + "/assets/data.json", "{", "application/json"},
        {o + "/assets/main%2D1.js", "import", "text/javascript"},  // percent-decoded
        {"https://elsewhere.example/assets/main-1.js", "<!DOCTYPE", "text/html"},
    };
    for (const auto& c : cases) {
        const auto r = serve_app_asset(table, o, c.url, o);
        const std::string body(r.body.begin(), r.body.end());
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_TRUE(body.starts_with(c.body_start)) << c.url << " -> " << body;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), o) << c.url;
    }
}

TEST(AssetServing, WithoutAnyPageAnswers500WithThePath) {
    tarvo::test_support::MapAssetTable table;
    table.entries["/index.html"] = "<corrupt>";
    const auto r = serve_app_asset(table, "tarvo://localhost", "tarvo://localhost/a%ZZ%C3%28", "tarvo://localhost");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: a%ZZ\xEF\xBF\xBD(");
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
}

TEST(AssetServing, RequestedPathFollowsTheCuttingRules) {
    const std::string o = "tarvo://localhost";
    EXPECT_EQ(requested_asset_path(o, o), "index.html");
    EXPECT_EQ(requested_asset_path(o, o + "//"), "");
    EXPECT_EQ(requested_asset_path(o, o + "/a/b/?q#f"), "a/b");
    EXPECT_EQ(requested_asset_path(o, o + "/%E2%80%A6"), "\xE2\x80\xA6");
}
