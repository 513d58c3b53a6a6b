// Reading update manifests and choosing this build's package.
#include "framework/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace tarvo::framework;
using nlohmann::json;

// Goes through json::parse first, so every test text must be well-formed JSON; malformed text
// would throw rather than come back as an error from read_update_manifest.
std::expected<UpdateManifest, std::string> read(const std::string& text) {
    return read_update_manifest(json::parse(text));
}

// Reused fragments, so each accepted form below differs from the others only in how the version
// and its surroundings are given.
constexpr const char* SIG = R"("signature": "c2ln")";
constexpr const char* URL = R"("url": "https://example.invalid/p.tar.gz")";

// The accepted forms are: one or two leading "v" letters on the version, "name" standing in for
// "version", null notes and pub_date, unknown keys, a pair nested under platforms, and a
// six-element positional array.
TEST(ManifestReading, AcceptsTheFormsAServerMayGive) {
    const std::string both = std::string(URL) + ", " + SIG;
    for (
        const std::string& text : std::vector<std::string>{
            R"({"version": "1.0.8", )" + both + "}",
            R"({"version": "v1.0.8", )" + both + "}",
            R"({"version": "vv1.0.8", )" + both + "}",
            R"({"name": "1.0.8", )" + both + "}",
            R"({"version": "1.0.8", "pub_date": null, "notes": null, )" + both + "}",
            R"({"version": "1.0.8", "pub_date": "2025-03-07T09:05:02Z", "notes": "n", "extra": 1, )" +
                both + "}",
            R"({"version": "1.0.8", "platforms": {"linux-x86_64": {)" + both + "}}}",
            std::string(
                R"(["1.0.8", "notes", "2025-03-07T09:05:02+01:00", null, "https://example.invalid/p", "c2ln"])"),
        }) {
        auto m = read(text);
        // Streaming the text and the reader's message makes a failure show which form was refused
        // and why.
        ASSERT_TRUE(m) << text << ": " << m.error();
        EXPECT_EQ(m->version.to_string(), "1.0.8") << text;
    }
}

// The darwin-aarch64 entry carries an unknown key "x"; it is still read, so extra keys inside a
// platform entry are ignored too.
TEST(ManifestReading, KeepsWhatItCarries) {
    auto m = read(
        R"({"version": "1.0.8+b.2", "notes": "fixes", "pub_date": "2025-03-07T09:05:02.5-02:30",
                      "platforms": {"linux-x86_64": {"url": "https://h.invalid/a", "signature": "s1"},
                                    "darwin-aarch64": {"url": "https://h.invalid/b", "signature": "s2", "x": 0}}})");
    ASSERT_TRUE(m) << m.error();
    // Build metadata "b.2" is split on dots into separate identifiers.
    EXPECT_EQ(m->version.build, (std::vector<std::string>{"b", "2"}));
    EXPECT_EQ(m->notes, "fixes");
    ASSERT_TRUE(m->pub_date);
    // An offset of -02:30 means local time is 150 minutes behind UTC, so 9000 seconds are added to
    // the seconds of the same wall-clock time in UTC.
    EXPECT_EQ(m->pub_date->unix_seconds, 1741338302 + 150 * 60);
    // The fraction ".5" is kept apart from the seconds as 500000000 nanoseconds.
    EXPECT_EQ(m->pub_date->nanoseconds, 500000000u);
    ASSERT_TRUE(m->platforms);
    EXPECT_EQ(m->platforms->at("darwin-aarch64").signature, "s2");
}

// Pairs a refused input with the exact message the reader must give for it.
struct Invalid {
    std::string text;
    std::string reason;
};

class InvalidManifest : public testing::TestWithParam<Invalid> {};

// The message is compared in full, so any change to the reader's wording must be mirrored in the
// cases below.
TEST_P(InvalidManifest, IsRefusedWithItsReason) {
    auto m = read(GetParam().text);
    ASSERT_FALSE(m) << GetParam().text;
    EXPECT_EQ(m.error(), GetParam().reason);
}

// "version" and "name" count as one field, so giving both is a duplicate. A version with only two
// parts, a relative url and a pub_date without a time are refused. A null platforms does not
// excuse a missing top-level url. A positional array longer than six elements is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidManifest,
    testing::Values(
        Invalid{"null", "invalid type: null, expected an update manifest object"},
        Invalid{R"("1.0.8")", "invalid type: string, expected an update manifest object"},
        Invalid{"{}", "missing field `version`"},
        Invalid{
            R"({"version": "1.0.8", "name": "1.0.8", "url": "https://h.invalid/p", "signature": "s"})",
            "duplicate field `version`"},
        Invalid{R"({"version": null})",
                "invalid type: null, expected a version string for `version`"},
        Invalid{R"({"version": 108})",
                "invalid type: number, expected a version string for `version`"},
        Invalid{R"({"version": "1.0", "url": "https://h.invalid/p", "signature": "s"})",
                "unexpected end of input while parsing version"},
        Invalid{
            R"({"version": "1.0.8", "notes": 5, "url": "https://h.invalid/p", "signature": "s"})",
            "invalid type: number, expected a string for `notes`"},
        Invalid{R"({"version": "1.0.8", "url": "p.tar.gz", "signature": "s"})",
                "invalid value for `url`: RelativeUrlWithoutBase"},
        Invalid{
            R"({"version": "1.0.8", "pub_date": "2025-03-07", "url": "https://h.invalid/p", "signature": "s"})",
            "invalid value for `pub_date`: premature end of input"},
        Invalid{R"({"version": "1.0.8"})", "the `url` field was not set on the updater response"},
        Invalid{R"({"version": "1.0.8", "platforms": null, "signature": "s"})",
                "the `url` field was not set on the updater response"},
        Invalid{R"({"version": "1.0.8", "url": "https://h.invalid/p"})",
                "the `signature` field was not set on the updater response"},
        Invalid{
            R"({"version": "1.0.8", "platforms": [], "url": "https://h.invalid/p", "signature": "s"})",
            "invalid type: array, expected a map of platforms for `platforms`"},
        // Every entry must be valid, not only the one this build would take.
        Invalid{
            R"({"version": "1.0.8", "platforms": {"linux-x86_64": {"url": "https://h.invalid/a", "signature": "s"},
                                                        "windows-x86_64": {"url": "https://h.invalid/b"}}})",
            "missing field `signature` in `platforms.windows-x86_64`"},
        Invalid{R"(["1.0.8", null, null, null, null, null, null])",
                "invalid length 7, expected at most 6 elements"}));

// Lowercase "t" and "z" and a space separator are accepted, as are a leap day in a leap year,
// times before the epoch (negative seconds) and second 60. Refused are a missing time or offset, a
// leap day in a non-leap year, hour 24, an empty fraction, trailing text, a two-digit year and an
// offset without a colon.
TEST(Rfc3339, ReadsStrictTimestamps) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;  // none: refused
    };
    for (const auto& c :
         {Case{"2025-03-07T09:05:02Z", 1741338302}, Case{"2025-03-07t09:05:02z", 1741338302},
          Case{"2025-03-07 09:05:02Z", 1741338302}, Case{"2025-03-07T10:05:02+01:00", 1741338302},
          Case{"2024-02-29T00:00:00Z", 1709164800}, Case{"1969-12-31T23:59:59Z", -1},
          Case{"2016-12-31T23:59:60Z", 1483228799}, Case{"2025-03-07", std::nullopt},
          Case{"2025-02-29T00:00:00Z", std::nullopt}, Case{"2025-03-07T24:00:00Z", std::nullopt},
          Case{"2025-03-07T09:05:02", std::nullopt}, Case{"2025-03-07T09:05:02.Z", std::nullopt},
          Case{"2025-03-07T09:05:02Zjunk", std::nullopt}, Case{"25-03-07T09:05:02Z", std::nullopt},
          Case{"2025-03-07T09:05:02+0100", std::nullopt}}) {
        auto t = parse_rfc3339(c.text);
        // Acceptance is checked before the seconds are compared, so a refused case never
        // dereferences an empty optional.
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(t->unix_seconds, *c.seconds) << c.text;
        }
    }
}

// When platforms is present, the top-level url and signature are not used even though they are
// valid.
TEST(PackageChoice, TakesExactlyThisPlatformsEntry) {
    auto per_platform =
        read(R"({"version": "1.0.8", "url": "https://h.invalid/top", "signature": "top",
                                 "platforms": {"darwin-aarch64": {"url": "https://h.invalid/mac", "signature": "m"},
                                               "linux-x86_64": {"url": "https://h.invalid/linux", "signature": "l"}}})");
    ASSERT_TRUE(per_platform);
    auto linux_pkg = choose_package(*per_platform, "linux-x86_64");
    ASSERT_TRUE(linux_pkg);
    EXPECT_EQ(linux_pkg->url.href, "https://h.invalid/linux");
    EXPECT_EQ(linux_pkg->signature, "l");

    // No fallback to another key or to the top-level pair.
    auto missing = choose_package(*per_platform, "linux-aarch64");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), UpdateError::target_not_found("linux-aarch64"));
    // format_debug gives a multi-line form with four-space indentation and a trailing comma.
    EXPECT_EQ(format_debug(missing.error()), "TargetNotFound(\n    \"linux-aarch64\",\n)");

    auto flat = read(R"({"version": "1.0.8", "url": "https://h.invalid/top", "signature": "top"})");
    ASSERT_TRUE(flat);
    // With no platforms map, the top-level pair is returned for any key; the result is
    // dereferenced without a check, so this case must succeed.
    EXPECT_EQ(choose_package(*flat, "linux-x86_64")->signature, "top");
}

}  // namespace
