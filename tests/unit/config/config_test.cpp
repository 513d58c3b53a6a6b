/*
 * Checks read_app_config against the project's own app.json and against copies with one field
 * changed at a JSON pointer: a plain read, every supported field in its alternative spellings, and
 * refusals whose messages start with the file name and field path. The last test runs the context
 * generator binary on two bad files and requires it to fail with the same messages and to write
 * neither output file. ordered_json keeps keys in the order they are written, so the documents
 * passed in keep that order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app_config.hpp"

using tarvo::gen_context::read_app_config;
namespace fw = tarvo::framework;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The platform origin given to every read; the update endpoint is this origin joined with the
// configured endpoint path.
const std::string ORIGIN = "https://platform.example";

// Reads a fresh copy from the source tree on each call, so a change made for one case never
// reaches another.
json project_config() {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/config/app.json");
    return json::parse(in);
}

// The project's configuration with one value set at a JSON pointer.
json with(const std::string& pointer, json value) {
    json doc = project_config();
    doc[json::json_pointer(pointer)] = std::move(value);
    return doc;
}

}  // namespace

TEST(AppConfig, TheProjectConfigurationReadsWithTheDeclaredWindowAndNoPolicy) {
    // The second argument is the file name that error messages begin with.
    const auto c = read_app_config(project_config(), "config/app.json", ORIGIN);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->version, "1.0.7");
    EXPECT_EQ(c->update_endpoint, ORIGIN + "/tarvo-download/latest-desktop.json");
    EXPECT_EQ(c->window.title, "Tarvo");
    EXPECT_EQ(c->window.min_width, 800);
    EXPECT_EQ(c->window.url, fw::WindowUrl::local("index.html"));
    EXPECT_EQ(c->window.devtools, false);
    EXPECT_TRUE(c->window.maximizable && c->window.closable && c->window.shadow);
    // The project file has no security settings, so all three stay unset.
    EXPECT_FALSE(c->security.content_policy || c->security.extra_headers ||
                 c->security.freeze_prototype);
}

// Fields are given in kebab-case, camelCase and snake_case spellings, and each must land in the
// same member.
TEST(AppConfig, ReadsEveryCarriedFieldInEitherSpelling) {
    json doc = project_config();
    auto& w = doc["window"];
    w["always-on-top"] = true;
    w["skipTaskbar"] = true;
    w["x"] = 10;
    w["y"] = 20.5;
    w["prevent-overflow"] = {{"width", 8}, {"height", 4}};
    // Read as red, green, blue, alpha pairs: "#10203080" gives 0x10, 0x20, 0x30 and 0x80.
    w["background-color"] = "#10203080";
    // "Dark" is accepted with its capital, while the error text in the next test lists "light" or
    // "dark".
    w["theme"] = "Dark";
    w["proxyUrl"] = "socks5://127.0.0.1:1080";
    w["url"] = "https://platform.example/main";
    w["disable_input_accessory_view"] = false;  // its own default
    w["titleBarStyle"] = "Visible";
    doc["security"] = {
        {"contentPolicy", {{"default-src", {"'self'"}}, {"img-src", "'self' data:"}}},
        {"policyEditsDisabled", {"style-src"}},
        {"extraHeaders", {{"cross-origin-opener-policy", "same-origin"}}},
        {"pattern", {{"use", "brownfield"}}},
        {"assetProtocol", {{"enabled", false}, {"scope", json::array()}}}};
    const auto c = read_app_config(doc, "app.json", ORIGIN);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->window.always_on_top && c->window.skip_taskbar);
    EXPECT_EQ(c->window.x, 10);
    EXPECT_EQ(c->window.y, 20.5);
    EXPECT_EQ(c->window.prevent_overflow, fw::PreventOverflow{fw::OverflowMargin(8, 4)});
    EXPECT_EQ(c->window.background_color, (fw::Rgba8{0x10, 0x20, 0x30, 0x80}));
    EXPECT_EQ(c->window.theme, fw::WindowTheme::Dark);
    EXPECT_EQ(c->window.proxy_url, fw::parse_absolute_url("socks5://127.0.0.1:1080").value());
    EXPECT_EQ(c->window.url, fw::WindowUrl::external(
                                 fw::parse_absolute_url("https://platform.example/main").value()));
    EXPECT_EQ(c->security.content_policy, "default-src 'self'; img-src 'self' data:");
    EXPECT_EQ(c->security.policy_edits_disabled_for, std::vector<std::string>{"style-src"});
    ASSERT_TRUE(c->security.extra_headers);
    EXPECT_EQ(
        c->security.extra_headers->front(),
        std::make_pair(std::string("Cross-Origin-Opener-Policy"), std::string("same-origin")));
}

TEST(AppConfig, RefusesWhatTheBuildCannotCarryOutNamingTheFileAndField) {
    struct Case {
        std::string pointer;
        json value;
        std::string message;  // after "app.json: "
    };
    // Each expected message is only a prefix, so a case fixes the field and the start of the
    // reason and leaves the rest of the text free.
    const Case cases[] = {
        // No counterpart here: only the declared default is accepted.
        {"/window/titleBarStyle", "Overlay",
         "window.titleBarStyle: \"Overlay\" has no counterpart on this system"},
        {"/window/contentProtected", true, "window.contentProtected: true has no counterpart"},
        {"/window/parent", "other", "window.parent: \"other\" has no counterpart"},
        {"/window/backgroundThrottling", "suspend",
         "window.backgroundThrottling: \"suspend\" has no counterpart"},
        {"/window/allowLinkPreview", false, "window.allowLinkPreview: false has no counterpart"},
        {"/security/assetProtocol",
         {{"enabled", true}},
         "security.assetProtocol.enabled: true has no counterpart"},
        {"/security/pattern",
         {{"use", "isolation"}},
         "security.pattern: \"isolation\" has no counterpart"},
        {"/security/inlineCapabilities", json::array({"x"}),
         "security.inlineCapabilities: grants are written in"},
        // Unknown fields and wrong types.
        {"/window/alwaysOnTopp", true, "window.alwaysOnTopp: unknown field"},
        {"/security/csp", "default-src 'self'", "security.csp: unknown field"},
        {"/colour", 1, "colour: unknown field"},
        {"/window/fullscreen", "yes", "window.fullscreen: expected true or false"},
        {"/window/width", -5, "window.width: must be greater than 0"},
        {"/window/theme", "blue", "window.theme: expected \"light\" or \"dark\""},
        {"/window/backgroundColor", "#12345", "window.backgroundColor: expected"},
        {"/window/min-width", 900, "window.min-width: the same field as window.minWidth"},
        {"/window/x", 5, "window.x: x and y are given together"},
        {"/window/maxWidth", 700, "window.minWidth: larger than window.maxWidth"},
        {"/window/url", "/index.html",
         "window.url: a path at the app-local origin is written without"},
        {"/window/url", "ftp://host/x", "window.url: the address must use https or http"},
        {"/window/proxyUrl", "http://", "window.proxyUrl: not an absolute address"},
        {"/security/extraHeaders",
         {{"Content-Type", "text/plain"}},
         "security.extraHeaders.Content-Type: not a header"},
        {"/security/contentPolicy",
         {{"Script-Src", "'self'"}},
         "security.contentPolicy.Script-Src: not a directive name"},
        // What start would otherwise be the first to meet.
        {"/identity/version", "1.0", "identity.version: not a semantic version"},
        {"/identity/identifier", "com/tarvo", "identity.identifier: a reverse-domain name"},
        {"/build/devUrl", "http://localhost:99999/",
         "build.devUrl: not an absolute address (InvalidPort)"},
        {"/updater/endpointPath", "tarvo-download/x.json",
         "updater.endpointPath: a path beginning with \"/\""},
        {"/window/label", "customer-screen",
         "window.label: the shell needs window \"main\" at start"},
        {"/window/create", false, "window.create: window \"main\" must be made at start"},
    };
    // Each case starts again from the unchanged project file; the failing pointer is printed with
    // the message actually received.
    for (const auto& c : cases) {
        const auto read = read_app_config(with(c.pointer, c.value), "app.json", ORIGIN);
        ASSERT_FALSE(read) << c.pointer;
        EXPECT_TRUE(read.error().starts_with("app.json: " + c.message))
            << c.pointer << "\n  got: " << read.error();
    }
    // Both ends of a contradiction are named by the second.
    json doc = project_config();
    // This check compares the whole message, not just its start.
    doc["window"]["center"] = true;
    doc["window"]["x"] = 0;
    doc["window"]["y"] = 0;
    auto read = read_app_config(doc, "app.json", ORIGIN);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "app.json: window.center: a centred window takes no x and y");
    // The endpoint is checked whole, with the platform origin.
    read = read_app_config(project_config(), "app.json", "http://platform.example");
    ASSERT_FALSE(read);
    EXPECT_TRUE(
        read.error().starts_with("app.json: updater.endpointPath: the address must use https"))
        << read.error();
}

TEST(AppConfig, TheBuildToolFailsOnAnUnsupportedValueOrAMissingMainWindow) {
    struct Case {
        std::string pointer;
        json value;
        std::string message;  // after the file's name
    };
    const Case cases[] = {
        {"/window/titleBarStyle", "Transparent",
         "window.titleBarStyle: \"Transparent\" has no counterpart"},
        {"/window/label", "till",
         "window.label: the shell needs window \"main\" at start, found \"till\""},
    };
    // The process id in the folder name keeps concurrent test processes from sharing one folder.
    const fs::path dir =
        fs::temp_directory_path() / ("tarvo-config-test-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        fs::create_directories(dir);
        const fs::path config = dir / "app.json";
        std::ofstream(config) << with(c.pointer, c.value).dump(2);
        const std::string pubkey(152, 'A');
        // The arguments are the config, the icons folder, the output folder, the origin, a
        // 152-character key and the two files to generate; 2>&1 merges error output into what is
        // read.
        const std::string command = std::string(GEN_CONTEXT_BIN) + " " + config.string() + " " +
                                    TARVO_SOURCE_DIR + "/icons " + dir.string() + " " + ORIGIN +
                                    " " + pubkey + " " + (dir / "out.cpp").string() + " " +
                                    (dir / "window.cpp").string() + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        // pclose returns the wait status of the shell that ran the command; any nonzero value is
        // taken as failure.
        const int status = ::pclose(pipe);
        EXPECT_NE(status, 0) << c.pointer;
        // Here the message starts with the full path of the config rather than "app.json".
        EXPECT_NE(output.find(config.string() + ": " + c.message), std::string::npos) << output;
        // A refused config must stop the tool before either generated file is written.
        EXPECT_FALSE(fs::exists(dir / "out.cpp") || fs::exists(dir / "window.cpp")) << c.pointer;
        // The folder is removed after each case, so the exists check of the next case cannot see
        // earlier output.
        fs::remove_all(dir);
    }
}
