// The manifest check and the package download against a scripted HTTPS
// server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "framework/updater/http_client.hpp"
#include "framework/updater/updater.hpp"
#include "support/capture_log.hpp"
#include "unit/updater/update_test_support.hpp"

namespace {

using namespace tarvo::framework;
using namespace tarvo::test_support;

// plugin_records keeps only records logged under this target, so log lines from other parts of the
// program never disturb the expected lists.
constexpr const char* PLUGIN_TARGET = "tarvo_framework::updater";

// Builds a manifest with a single linux-x86_64 platform entry; the manifest checks only read the
// url back and never connect to its default address.
json manifest(const std::string& version, const std::string& url = "https://127.0.0.1:1/p.tar.gz") {
    return {{"version", version},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
}

// Turns a JSON value into a route for the scripted server: the body goes out as serialized text
// with a JSON Content-Type. Other routes use keys such as status, gzip, endless, chunks, trickle,
// drip and content_length to shape the answer instead.
json answer(const json& body) {
    return {{"body", body.dump()},
            {"headers", json::array({{"Content-Type", "application/json"}})}};
}

class UpdateServerTest : public WithUpdateServer {
  protected:
    // If the base fixture's SetUp recorded a fatal failure the test body will not run, so the log
    // capture is not installed.
    void SetUp() override {
        WithUpdateServer::SetUp();
        if (HasFatalFailure()) return;
        // Records are captured from here on; the table-driven tests install a new capture for each
        // case so every case starts with an empty list.
        log = CaptureLog::install();
    }

    // The updater runs as `version` (1.0.7 unless given) with the fixture's public key. ASSERT_*
    // can only be used in functions returning void, which is why the check here is EXPECT_TRUE.
    Updater updater_for(std::vector<std::string> endpoints, const std::string& version = "1.0.7") {
        UpdaterSettings settings{std::move(endpoints), fixture_pubkey_b64()};
        auto u = make_updater(settings, *SemVer::parse(version),
                              "/opt/Tarvo.app/Contents/MacOS/tarvo", {});
        EXPECT_TRUE(u);
        return *u;
    }
    // Each record becomes "SEVERITY message", in logging order, so a whole expected list can be
    // compared at once.
    std::vector<std::string> plugin_records() {
        std::vector<std::string> out;
        for (const auto& r : log->records())
            if (r.target == PLUGIN_TARGET)
                out.push_back(std::string(severity_name(r.level)) + " " + r.message);
        return out;
    }

    std::shared_ptr<CaptureLog> log;
};

using ManifestCheck = UpdateServerTest;

// The route matches only once {{target}}, {{arch}} and {{current_version}} are replaced by linux,
// x86_64 and 1.0.7, so a successful answer shows that all three were replaced.
TEST_F(ManifestCheck, AsksWithItsHeadersAndFillsThePlaceholders) {
    server->route("/linux/x86_64/1.0.7/latest.json",
                  answer(manifest("1.0.8", "https://127.0.0.1:9/pkg.tar.gz")));
    auto found = check_for_update_now(
        updater_for({server->https("/{{target}}/{{arch}}/{{current_version}}/latest.json")}));
    // The result is an expected holding an optional: this check is for an error, the next one for
    // whether an update was offered at all.
    ASSERT_TRUE(found) << format_debug(found.error());
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version.to_string(), "1.0.8");
    EXPECT_EQ((*found)->download_url.href, "https://127.0.0.1:9/pkg.tar.gz");
    EXPECT_EQ((*found)->signature, "c2ln");
    // The bundle path is the executable path cut back to its .app folder, dropping
    // Contents/MacOS/tarvo.
    EXPECT_EQ((*found)->bundle_path, "/opt/Tarvo.app");

    const auto requests = server->requests();
    // Exactly one request: a single endpoint is asked once, with no retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["accept"], "application/json");
    EXPECT_EQ(requests[0]["user_agent"], "tarvo-updater/1.0.7");
    // Only the presence of gzip in Accept-Encoding is required, not the header's exact value.
    EXPECT_NE(requests[0]["accept_encoding"].get<std::string>().find("gzip"), std::string::npos);

    // The escaped placeholders too, and a version whose "+" must be escaped.
    server->reset();
    // The percent-encoded braces count as placeholders too, and the "+" of 1.0.7+a is written as
    // %2B, so the route names the escaped form.
    server->route("/x86_64/linux/1.0.7%2Ba", answer(manifest("1.0.8")));
    EXPECT_TRUE(check_for_update_now(updater_for(
        {server->https("/%7B%7Barch%7D%7D/%7B%7Btarget%7D%7D/{{current_version}}")}, "1.0.7+a")));
    // The path as it reached the server, with arch and target in the order the template gives
    // them.
    EXPECT_EQ(server->requests().at(0)["path"], "/x86_64/linux/1.0.7%2Ba");
}

// One row of the table: the answer /m.json gives, the version expected to be offered (empty for
// none), the error kind expected instead of a result, and the updater's own log lines.
struct Outcome {
    std::string name;
    json route;                         // what /m.json answers
    std::optional<std::string> update;  // the version offered
    std::optional<UpdateError::Kind> error;
    std::vector<std::string> records;  // the plugin's own
};

TEST_F(ManifestCheck, JudgesEachAnswerAsTheRoadPrescribes) {
    using K = UpdateError::Kind;
    // The rows sort answers three ways. A 204 or a version not above 1.0.7 gives no update and no
    // error; "v1.0.7-rc.1" sorts below 1.0.7, and build metadata alone is expected to count as
    // newer. A 404 or 500 is ReleaseNotFound with an ERROR record; empty, endless or non-JSON
    // bodies are Http errors with no record; a null or malformed manifest is a Serialization error
    // with a record. A missing platform entry is TargetNotFound only when the version is newer.
    const std::vector<Outcome> outcomes = {
        {"newer", answer(manifest("1.0.8")), "1.0.8", {}, {}},
        {"newer by build metadata", answer(manifest("1.0.7+1")), "1.0.7+1", {}, {}},
        {"the running version", answer(manifest("1.0.7")), {}, {}, {}},
        {"a pre-release of it", answer(manifest("v1.0.7-rc.1")), {}, {}, {}},
        {"no content", {{"status", 204}}, {}, {}, {}},
        {"gzip-compressed", {{"body", manifest("1.0.9").dump()}, {"gzip", true}}, "1.0.9", {}, {}},
        {"redirected",
         {{"status", 302}, {"headers", json::array({{"Location", "/moved.json"}})}},
         "2.0.0",
         {},
         {}},
        {"not found",
         {{"status", 404}},
         {},
         K::ReleaseNotFound,
         {"ERROR update endpoint did not respond with a successful status code"}},
        {"server error",
         {{"status", 500}, {"body", "oops"}},
         {},
         K::ReleaseNotFound,
         {"ERROR update endpoint did not respond with a successful status code"}},
        {"empty body", {{"body", ""}}, {}, K::Http, {}},
        {"endless body", {{"endless", true}}, {}, K::Http, {}},
        {"not JSON", {{"body", "<html>hello</html>"}}, {}, K::Http, {}},
        {"JSON null",
         {{"body", "null"}},
         {},
         K::Serialization,
         {"ERROR failed to deserialize update response: invalid type: null, expected an update "
          "manifest object"}},
        {"version and name",
         answer({{"version", "1.0.8"},
                 {"name", "1.0.8"},
                 {"url", "https://h.invalid/p"},
                 {"signature", "s"}}),
         {},
         K::Serialization,
         {"ERROR failed to deserialize update response: duplicate field `version`"}},
        {"date without time",
         answer({{"version", "1.0.8"},
                 {"pub_date", "2025-03-07"},
                 {"url", "https://h.invalid/p"},
                 {"signature", "s"}}),
         {},
         K::Serialization,
         {"ERROR failed to deserialize update response: invalid value for `pub_date`: premature "
          "end of input"}},
        {"no url",
         answer({{"version", "1.0.8"}, {"signature", "s"}}),
         {},
         K::Serialization,
         {"ERROR failed to deserialize update response: the `url` field was not set on the updater "
          "response"}},
        {"no signature",
         answer({{"version", "1.0.8"}, {"url", "https://h.invalid/p"}}),
         {},
         K::Serialization,
         {"ERROR failed to deserialize update response: the `signature` field was not set on the "
          "updater response"}},
        {"no entry for this platform",
         answer({{"version", "1.0.8"},
                 {"url", "https://h.invalid/p"},
                 {"signature", "s"},
                 {"platforms",
                  {{"darwin-aarch64", {{"url", "https://h.invalid/m"}, {"signature", "m"}}}}}}),
         {},
         K::TargetNotFound,
         {}},
        {"no entry, but not newer",
         answer({{"version", "1.0.7"},
                 {"platforms",
                  {{"darwin-aarch64", {{"url", "https://h.invalid/m"}, {"signature", "m"}}}}}}),
         {},
         {},
         {}},
    };
    // The redirected row's Location points here; this route is set once because each row replaces
    // only /m.json.
    server->route("/moved.json", answer(manifest("2.0.0")));
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.name);
        log = CaptureLog::install();
        // The server is not reset between rows, so /moved.json stays routed for the redirect row.
        server->route("/m.json", o.route);
        auto found = check_for_update_now(updater_for({server->https("/m.json")}));
        if (o.error) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().kind, *o.error) << format_debug(found.error());
        } else {
            ASSERT_TRUE(found) << format_debug(found.error());
            // The outer expected succeeded; the inner optional must be present exactly when the
            // row names an offered version.
            ASSERT_EQ(found->has_value(), o.update.has_value());
            if (o.update) {
                EXPECT_EQ((*found)->version.to_string(), *o.update);
            }
        }
        // Checked for successes as well, so an empty list asserts that nothing at all was logged
        // under the updater's target.
        EXPECT_EQ(plugin_records(), o.records);
    }
}

// Every failure to reach or trust the server must come out as Kind::Http, with exactly one ERROR
// record that quotes the endpoint.
TEST_F(ManifestCheck, ReportsTransportFailuresInItsOwnRecordFirst) {
    // A closed port refuses the connection, the plain-HTTP port fails the TLS handshake, the next
    // two fail certificate checks, and the last is an https answer redirecting to http.
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"no connection", "https://127.0.0.1:" + std::to_string(closed_port()) + "/m.json"},
        {"no TLS on the other side",
         "https://127.0.0.1:" + std::to_string(server->http_port) + "/m.json"},
        {"certificate from a CA not compiled in", server->untrusted("/m.json")},
        {"certificate for another host name", server->wrong_host("/m.json")},
        {"redirect to plain http", server->https("/to-http")},
    };
    server->route("/m.json", answer(manifest("1.0.8")));
    // The redirect leads to the plain-HTTP address of a route that exists, so the failure can only
    // come from the change of scheme.
    server->route("/to-http", {{"status", 302},
                               {"headers", json::array({{"Location", server->http("/m.json")}})}});
    for (const auto& [name, url] : endpoints) {
        SCOPED_TRACE(name);
        log = CaptureLog::install();
        auto found = check_for_update_now(updater_for({url}));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, UpdateError::Kind::Http);
        const auto records = plugin_records();
        ASSERT_EQ(records.size(), 1u);
        // The record has a fixed opening, and the full URL somewhere in it, so the failing
        // endpoint can be told apart.
        EXPECT_TRUE(records[0].starts_with("ERROR failed to check for updates: ")) << records[0];
        EXPECT_NE(records[0].find(url), std::string::npos) << records[0];
    }
}

TEST_F(ManifestCheck, WalksTheEndpointsInOrder) {
    const std::string down = "https://127.0.0.1:" + std::to_string(closed_port()) + "/m";
    using K = UpdateError::Kind;
    // One walk: the endpoints in order, the error kind expected (none for success), whether an
    // update is expected, and how many requests the server should see.
    struct Walk {
        std::vector<std::string> endpoints;
        std::optional<K> error;
        bool update;
        std::size_t requests;
    };
    // A failed status or an undecodable manifest moves the walk to the next endpoint, while a
    // manifest or a 204 ends it. In the third walk the closed port never reaches the server, so
    // only the 404 is counted as a request. Two 404s give ReleaseNotFound after two requests.
    for (const auto& w : {
             Walk{{server->https("/404"), server->https("/good")}, {}, true, 2},
             Walk{{server->https("/null"), server->https("/good")},
                  {},
                  true,
                  2},  // a valid manifest clears the error
             Walk{{down, server->https("/404")},
                  K::Http,
                  false,
                  1},  // the status leaves it remembered
             Walk{{server->https("/good"), server->https("/404")},
                  {},
                  true,
                  1},  // the first manifest ends the walk
             Walk{{server->https("/204"), server->https("/good")},
                  {},
                  false,
                  1},  // 204 ends it at once
             Walk{{server->https("/404"), server->https("/404")}, K::ReleaseNotFound, false, 2},
         }) {
        // reset clears the routes and the recorded requests, so every walk counts its own requests
        // from zero; the routes are set again right after.
        server->reset();
        server->route("/404", {{"status", 404}});
        server->route("/null", {{"body", "null"}});
        server->route("/204", {{"status", 204}});
        server->route("/good", answer(manifest("1.0.8")));
        auto found = check_for_update_now(updater_for(w.endpoints));
        // A result is expected exactly when the walk names no error; the first endpoint is printed
        // to tell the walks apart.
        ASSERT_EQ(found.has_value(), !w.error) << w.endpoints[0];
        if (w.error) {
            EXPECT_EQ(found.error().kind, *w.error);
        } else {
            EXPECT_EQ(found->has_value(), w.update);
        }
        EXPECT_EQ(server->requests().size(), w.requests) << w.endpoints[0];
    }
}

// Even after {{target}} is replaced the string has no scheme or host, so parsing it as an absolute
// address fails before any request.
TEST_F(ManifestCheck, RefusesAnEndpointThatIsNoAddressAfterTheReplacements) {
    auto found = check_for_update_now(updater_for({"{{target}}/latest.json"}));
    ASSERT_FALSE(found);
    EXPECT_EQ(format_debug(found.error()), "UrlParse(\n    RelativeUrlWithoutBase,\n)");
}

using PackageDownload = UpdateServerTest;

// chunks holds each progress call's byte count and announced total, finished counts calls to the
// finish callback, and result starts as an empty buffer until the download overwrites it.
struct Received {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    int finished = 0;
    std::expected<PackageBuffer, UpdateError> result = PackageBuffer{};
};

// Only the download address is set on the update; both callbacks write into r by reference, and r
// is returned only after download_update has returned.
Received download_from(const std::string& url) {
    AvailableUpdate update;
    update.download_url = *parse_absolute_url(url);
    Received r;
    r.result = download_update(
        update,
        [&](std::size_t n, std::optional<std::uint64_t> total) { r.chunks.emplace_back(n, total); },
        [&] { ++r.finished; });
    return r;
}

TEST_F(PackageDownload, ReportsProgressInPiecesOfAtLeast64KiB) {
    // However finely the server cuts the body, the pieces reported are 64 KiB
    // or more, the last one aside, and they add up to the package.
    std::string body(200 * 1024 + 123, '\0');
    // Each byte is computed from its index, so a lost, repeated or misplaced piece would change
    // the whole-body comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 >> 3);
    struct Cut {
        json route;
        // pieces lists the progress sizes expected; an empty list only asks for pieces of at least
        // 64 KiB.
        std::vector<std::size_t> pieces;  // empty: any cut into pieces of 64 KiB or more
    };
    // The first cut sends 600 bytes as 100, 200 and 300 and expects one report of 600, as the
    // total is below 64 KiB. The second trickles 204923 bytes in steps of 1000, so the reports
    // hold at least 65536 bytes each except the last.
    for (const auto& c :
         {Cut{{{"body", std::string(600, 'p')}, {"chunks", {100, 200, 300}}}, {600}},
          Cut{{{"body_b64", base64_of(body)}, {"trickle", 1000}}, {}}}) {
        server->route("/pkg", c.route);
        auto r = download_from(server->https("/pkg"));
        ASSERT_TRUE(r.result) << format_debug(r.result.error());
        const auto bytes = r.result->contiguous();
        const std::uint64_t size = bytes.size();
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < r.chunks.size(); ++i) {
            // Only the final report may be smaller than 64 KiB, since it carries whatever remains.
            if (i + 1 < r.chunks.size()) {
                EXPECT_GE(r.chunks[i].first, 64u * 1024);
            }
            // The server announced the length, so every report carries the full total.
            EXPECT_EQ(r.chunks[i].second, size);
            sum += r.chunks[i].first;
        }
        EXPECT_EQ(sum, size);
        if (!c.pieces.empty()) {
            std::vector<std::size_t> pieces;
            for (const auto& p : r.chunks) pieces.push_back(p.first);
            EXPECT_EQ(pieces, c.pieces);
        } else {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), body);
            // 204923 bytes in pieces of at least 65536 still needs three or more reports only if a
            // report is made soon after 64 KiB has come in, rather than once the whole body has
            // arrived.
            EXPECT_GE(r.chunks.size(), 3u);
        }
        // The finish callback runs once, after the body is complete.
        EXPECT_EQ(r.finished, 1);
    }

    // The first request of this test: the download asks for application/octet-stream with the same
    // user agent as the manifest check.
    const auto requests = server->requests();
    EXPECT_EQ(requests.at(0)["accept"], "application/octet-stream");
    EXPECT_EQ(requests.at(0)["user_agent"], "tarvo-updater/1.0.7");

    struct Length {
        json content_length;
        std::optional<std::uint64_t> announced;
    };
    // "+900" is read as 900, as parse_content_length allows below; with a null content_length the
    // reports are expected to carry no total.
    for (const auto& l : {Length{"+900", 900}, Length{nullptr, std::nullopt}}) {
        server->route("/pkg",
                      {{"body", std::string(900, 'x')}, {"content_length", l.content_length}});
        auto got = download_from(server->https("/pkg"));
        ASSERT_TRUE(got.result);
        EXPECT_EQ(got.result->size(), 900u);
        ASSERT_FALSE(got.chunks.empty());
        for (const auto& c : got.chunks) EXPECT_EQ(c.second, l.announced);
    }

    // The package address's scheme is not examined: plain http is fetched.
    server->route("/plain", {{"body", "abc"}});
    EXPECT_TRUE(download_from(server->http("/plain")).result);
}

TEST_F(PackageDownload, FailsWithoutFinishingWhenTheAnswerIsBad) {
    server->route("/404", {{"status", 404}});
    server->route("/599", {{"status", 599}});
    // The connection is cut after 70000 bytes, past the first 64 KiB, so progress may already have
    // been reported before the failure.
    server->route("/reset", {{"body", std::string(200000, 'r')}, {"reset_after", 70000}});
    // Only 1000 of the 2000 announced bytes arrive before the body ends.
    server->route("/short", {{"body", std::string(1000, 's')}, {"content_length", "2000"}});
    // Counted after decoding: a few KiB of gzip that would unpack without end.
    server->route("/bomb", {{"endless", true}, {"gzip", true}});
    // Announces one byte over the package limit, so the download is expected to end before any
    // progress is reported.
    server->route("/announced", {{"body", "small"},
                                 {"content_length", std::to_string(TARVO_TEST_PACKAGE_LIMIT + 1)}});
    struct Case {
        std::string path;
        std::string debug;  // the whole debug form, or just the kind's opening
    };
    // A 599 has no reason phrase and appears as "<unknown status code>".
    for (const auto& c :
         {Case{"/404", "Network(\n    \"Download request failed with status: 404 Not Found\",\n)"},
          Case{"/599",
               "Network(\n    \"Download request failed with status: 599 <unknown status "
               "code>\",\n)"},
          Case{"/reset", "Http("}, Case{"/short", "Http("},
          Case{"/bomb", "Http(\n    HttpError {\n        kind: Body,"},
          Case{"/announced", "Http(\n    HttpError {\n        kind: Body,"}}) {
        SCOPED_TRACE(c.path);
        auto r = download_from(server->https(c.path));
        ASSERT_FALSE(r.result);
        EXPECT_TRUE(format_debug(r.result.error()).starts_with(c.debug))
            << format_debug(r.result.error());
        EXPECT_EQ(r.finished, 0);
        // Status failures and the over-limit announcement report no progress; the cut and short
        // bodies may have reported part of the body first.
        if (c.debug.starts_with("Network") || c.path == "/announced") {
            EXPECT_TRUE(r.chunks.empty());
        }
        // Both over-limit cases must name the limit in their message.
        if (c.path == "/bomb" || c.path == "/announced") {
            EXPECT_NE(format_debug(r.result.error()).find("exceeds the limit of 4194304 bytes"),
                      std::string::npos)
                << format_debug(r.result.error());
        }
        // Whatever was reported before a failure stays within the package limit, the endless gzip
        // stream included, since bytes are counted after decoding.
        std::uint64_t received = 0;
        for (const auto& piece : r.chunks) received += piece.first;
        EXPECT_LE(received, TARVO_TEST_PACKAGE_LIMIT);
    }
}

using TransferBounds = UpdateServerTest;

TEST_F(TransferBounds, EndsAnAnswerThatWouldHoldMemoryOrTimeWithoutEnd) {
    // Header and trailer lines count together, before the body and after it.
    json big_head = json::array();
    // 110 extra header lines of just over 1000 bytes each come to more than the 102400 bytes in
    // the expected message.
    for (int i = 0; i < 110; ++i)
        big_head.push_back({"X-Padding-" + std::to_string(i), std::string(1000, 'h')});
    server->route("/big-head", {{"body", "x"}, {"headers", big_head}});
    // The trailers come after the body, which is why this case fails at the Body stage although it
    // shares the header limit.
    server->route("/trailers", {{"body", "x"}, {"endless_trailers", true}});
    // One byte every half second: the stall limit never fires, the deadline
    // does, after its fixed second and the body's time at 1 KiB/s, the body
    // counted at its announced length, else at the limit.
    const std::string body(1024, 'd');
    server->route("/drip", {{"body", body}, {"drip", 0.5}});
    server->route("/drip-unannounced",
                  {{"body", body}, {"drip", 0.5}, {"content_length", nullptr}});
    // With one second fixed and 1024 bytes per second allowed, the announced 1024-byte body gets 1
    // + 1024/1024 = 2 seconds; without an announced length it is counted at max_body, 1 +
    // 4096/1024 = 5 seconds.
    const HttpLimits limits{
        .max_body = 4096, .deadline = std::chrono::seconds(1), .slowest_rate = 1024};
    struct Case {
        std::string path;
        HttpError::Stage stage;
        std::string message;
    };
    // Oversized headers arrive before any body, so that case fails at the Request stage.
    for (const auto& c : {Case{"/big-head", HttpError::Stage::Request,
                               "the header lines of the answer exceed the limit of 102400 bytes"},
                          Case{"/trailers", HttpError::Stage::Body,
                               "the trailer lines of the answer exceed the limit of 102400 bytes"},
                          Case{"/drip", HttpError::Stage::Body,
                               "the transfer did not end within its deadline of 2 seconds"},
                          Case{"/drip-unannounced", HttpError::Stage::Body,
                               "the transfer did not end within its deadline of 5 seconds"}}) {
        SCOPED_TRACE(c.path);
        // The URL and Accept type come first and the limits last; the arguments between them are
        // left empty.
        auto got = http_get(server->https(c.path), "application/octet-stream", {}, {}, {}, limits);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().stage, c.stage);
        EXPECT_EQ(got.error().message, c.message);
    }
}

// parse_content_length allows one leading "+" and surrounding spaces or tabs. It refuses a minus
// sign, a doubled sign, inner spaces, control or non-ASCII bytes, the empty string, and anything
// above UINT64_MAX, so 18446744073709551616 fails.
TEST(ContentLength, ReadsOnlyPlainUnsigned64BitNumbers) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    for (const auto& c :
         {Case{"900", 900}, Case{"+900", 900}, Case{" 900\t", 900}, Case{"0", 0},
          Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", std::nullopt},
          Case{"-1", std::nullopt}, Case{"12a", std::nullopt}, Case{"", std::nullopt},
          Case{"++1", std::nullopt}, Case{"9 00", std::nullopt}, Case{"90\x01", std::nullopt},
          Case{"\xc3\xa9", std::nullopt}}) {
        EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
    }
}

}  // namespace

// The child process exits while another thread is still inside a TLS handshake, and must still end
// with exit code 0.
TEST(HttpClientDeathTest, ExitingDuringATransferLeavesItsTlsStateAlone) {
    // Re-executed rather than forked: the transfer runs on a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Binding port 0 on loopback lets the system choose a free port, which getsockname reads back.
    // Any setup failure leaves with code 3, so it cannot pass as success. The listener accepts no
    // connection, so the detached thread is still in its handshake when std::exit runs 300 ms
    // later. The empty pattern accepts any stderr output.
    EXPECT_EXIT(
        {
            // A listener that never answers keeps the transfer in its handshake.
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                ::listen(listener, 1) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                std::_Exit(3);
            const auto url =
                "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";
            std::thread([url] { (void)http_get(url, "application/json", {}, {}, {}); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
