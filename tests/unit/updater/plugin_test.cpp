// The updater plugin's settings and where the updater finds the bundle.
#include <gtest/gtest.h>

#include "framework/updater/launch.hpp"
#include "framework/updater/updater.hpp"
#include "framework/updater/updater_plugin.hpp"
#include "support/test_app.hpp"

namespace {

using namespace tarvo::framework;
using nlohmann::json;

// Nests the entry under the "updater" key of an otherwise empty settings map, which is where
// read_updater_settings looks.
std::expected<UpdaterSettings, UpdateError> settings_of(const json& entry) {
    PluginSettings map;
    map["updater"] = entry;
    return read_updater_settings(map);
}

// The "{{target}}" placeholder is accepted as part of an https endpoint. A settings map with no
// updater entry at all yields empty endpoints rather than an error.
TEST(UpdaterSettingsReading, AcceptsHttpsEndpointsAndATextKey) {
    auto s = settings_of(
        {{"endpoints", {"https://a.invalid/latest.json", "https://b.invalid/{{target}}"}},
         {"pubkey", "a2V5"}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->endpoints.size(), 2u);
    EXPECT_EQ(s->pubkey, "a2V5");
    auto none = read_updater_settings({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->endpoints.empty());
}

// An http or ftp endpoint is InsecureTransportProtocol even when an https endpoint comes before
// it. Shape problems give Serialization: a relative endpoint, endpoints given as a single string,
// a missing or numeric pubkey, and an entry that is an array.
TEST(UpdaterSettingsReading, RefusesWhatTheRoadCannotUse) {
    using K = UpdateError::Kind;
    struct Case {
        json entry;
        K kind;
    };
    for (const auto& c :
         {Case{{{"endpoints", {"http://a.invalid/latest.json"}}, {"pubkey", "k"}},
               K::InsecureTransportProtocol},
          Case{{{"endpoints", {"https://a.invalid/x", "ftp://a.invalid/x"}}, {"pubkey", "k"}},
               K::InsecureTransportProtocol},
          Case{{{"endpoints", {"latest.json"}}, {"pubkey", "k"}}, K::Serialization},
          Case{{{"endpoints", "https://a.invalid/x"}, {"pubkey", "k"}}, K::Serialization},
          Case{{{"endpoints", {"https://a.invalid/x"}}}, K::Serialization},
          Case{{{"endpoints", {"https://a.invalid/x"}}, {"pubkey", 5}}, K::Serialization},
          Case{json::array(), K::Serialization}}) {
        auto s = settings_of(c.entry);
        ASSERT_FALSE(s) << c.entry.dump();
        EXPECT_EQ(s.error().kind, c.kind) << c.entry.dump();
    }
}

TEST(UpdaterPluginDeathTest, EndsStartUpOnAnInsecureEndpoint) {
    // The threadsafe style re-runs the test binary for the death test, so the application starts
    // in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto context = tarvo::test_support::minimal_context();
    context.update["updater"] = {{"endpoints", {"http://platform.invalid/latest.json"}},
                                 {"pubkey", "k"}};
    auto builder = new_app_builder();
    builder.add_plugin(updater_plugin());
    // Start-up must end with exit code 101, and the output must name the error kind.
    EXPECT_EXIT(run_application(std::move(builder), std::move(context),
                                std::make_unique<HeadlessBackend>()),
                testing::ExitedWithCode(101), "InsecureTransportProtocol");
}

// For a path inside a .app bundle, the bundle is the .app directory; for other paths it is the
// executable's directory. A bare file name and the root give failed_to_determine_extract_path.
TEST(UpdaterLoading, FindsTheBundleFromTheExecutable) {
    struct Case {
        const char* exe;
        const char* bundle;  // empty: no bundle path can be had
    };
    for (const auto& c :
         {Case{"/Applications/Tarvo.app/Contents/MacOS/tarvo", "/Applications/Tarvo.app"},
          Case{"/opt/tarvo/bin/tarvo", "/opt/tarvo/bin"}, Case{"tarvo", ""}, Case{"/", ""}}) {
        auto b = bundle_path_for(c.exe);
        // An empty expected bundle is detected by its first character being the terminator.
        if (*c.bundle) {
            ASSERT_TRUE(b) << c.exe;
            EXPECT_EQ(*b, c.bundle);
        } else {
            ASSERT_FALSE(b) << c.exe;
            EXPECT_EQ(b.error(), UpdateError::failed_to_determine_extract_path());
        }
    }
    // Settings with no endpoints are refused when the updater is built, not when the settings are
    // read.
    auto empty = make_updater({}, *SemVer::parse("1.0.7"), "/x/Tarvo.app/Contents/MacOS/tarvo", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), UpdateError::empty_endpoints());
    auto u = make_updater({{"https://a.invalid/x"}, "k"}, *SemVer::parse("1.0.7"),
                          "/x/Tarvo.app/Contents/MacOS/tarvo", {});
    ASSERT_TRUE(u);
    // The expected key is linux-x86_64 although the executable path has a .app shape.
    EXPECT_EQ(u->platform_key, "linux-x86_64");
}

}  // namespace
