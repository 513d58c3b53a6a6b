/*
 * Drives dispatch_page_call, the gate every page message passes through, with a DispatchEnv
 * holding a fixed invoke key, a permission authority built from the real catalogue and table, stub
 * plugins, and an application handler that answers only get_platform_url. send_raw gives the
 * dispatcher a Responder that writes into a shared Outcome and reads that Outcome straight after
 * dispatch returns, so the tests expect answers to arrive synchronously and a dropped call to
 * leave NO_ANSWER. The tests cover which caller may run which command, exact command spelling, key
 * checks and the bound on wrong-key reports, behaviour with no key or no authority, and plugin
 * failures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "framework/app/plugin.hpp"
#include "framework/ipc/authority.hpp"
#include "framework/ipc/dispatch.hpp"

using namespace tarvo::framework;

namespace {

// Messages must carry this exact text; the wrong-key test shows that a change of case or one extra
// character is enough to drop a call.
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
// The app-local loader page; in the real table, window main showing this page is the only caller
// granted plugin commands.
constexpr const char* LOADER = "tarvo://localhost/index.html";
// Remote pages: they get application commands and the channel fetch, but every plugin command is
// refused for them.
constexpr const char* PLATFORM_MAIN = "https://platform.tarvo.invalid/main?d=2";
constexpr const char* PLATFORM_SCREEN = "https://platform.tarvo.invalid/customer-screen";
// What the application handler replies for get_platform_url.
const std::string PLATFORM_URL = std::string(PLATFORM_MAIN);

// Stands in for a registered plugin: carries out every command except
// "unhandled", and "throw" throws the way a handler reading bad arguments does.
class StubPlugin : public Plugin {
  public:
    // carried_out is a reference to the fixture's counter, which therefore has to outlive the
    // plugin.
    StubPlugin(std::string name, int& carried_out)
        : name_(std::move(name)), carried_out_(carried_out) {}
    std::string_view name() const override { return name_; }
    // "unhandled" returns false so the dispatcher reports the command as not found; "throw" reads
    // a missing argument with at(), which throws inside the handler. Every other command is
    // counted and answered "ran <plugin>|<command>", which tests compare to see which plugin
    // received which command.
    bool handle_command(std::string_view command, CommandCall& call) override {
        if (command == "unhandled") return false;
        if (command == "throw") (void)call.args.at("missing");
        ++carried_out_;
        reply_to_call(call, "ran " + name_ + "|" + std::string(command));
        return true;
    }

  private:
    std::string name_;
    int& carried_out_;
};

// answered stays false when the responder was never called; ok then separates a resolved answer
// from a rejected one.
struct Outcome {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
    bool operator==(const Outcome&) const = default;
};

Outcome resolved(nlohmann::json v) { return {true, true, std::move(v)}; }
Outcome rejected(std::string text) { return {true, false, std::move(text)}; }
// A default Outcome, which is what a dropped call leaves behind.
const Outcome NO_ANSWER{};

// Found by gtest through argument-dependent lookup in this namespace, so failures print
// "resolved", "rejected" or "no answer" with the JSON value instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (!o.answered ? "no answer"
            : o.ok      ? "resolved "
                        : "rejected ")
        << (o.answered ? o.value.dump() : "");
}

class Gate : public ::testing::Test {
  protected:
    // opener and tray get no stub, so their allowed commands pass the gate but are answered
    // "plugin … not found".
    Gate() {
        for (const char* name :
             {"path", "event", "window", "webview", "app", "resources", "image", "menu",
              CHANNEL_PLUGIN_NAME.data(), "updater", "single-instance", "log"})
            plugins.push_back(std::make_shared<StubPlugin>(name, carried_out));
        env.invoke_key = KEY;
        env.app_origin = "tarvo://localhost";
        env.authority =
            new_permission_authority(build_permission_catalogue(), build_permission_table());
        // Routes plugin commands by name through call_plugin over the stub list.
        env.plugins = [this](std::string_view name, CommandCall& call) {
            return call_plugin(plugins, name, call);
        };
        env.handler = [](CommandCall call) {
            if (call.command != "get_platform_url") return false;
            reply_to_call(call, PLATFORM_URL);
            return true;
        };
    }

    Outcome send(const std::string& window, const std::string& page,
                 const nlohmann::json& message) {
        return send_raw(window, page, message.dump());
    }

    // Passes the same window name for both of dispatch_page_call's window arguments; page stands
    // for the address the web view reports, which the message body cannot change.
    Outcome send_raw(const std::string& window, const std::string& page, std::string_view body) {
        auto outcome = std::make_shared<Outcome>();
        // Shared so the callback and this function both see the one Outcome; a second answer would
        // overwrite the first.
        auto responder = std::make_shared<Responder>(
            [outcome](bool ok, const nlohmann::json& v) { *outcome = {true, ok, v}; });
        dispatch_page_call(env, window, window, page, body, responder);
        return *outcome;
    }

    Outcome call(const std::string& window, const std::string& page, const std::string& cmd,
                 nlohmann::json args = nlohmann::json::object()) {
        return send(window, page, {{"key", KEY}, {"cmd", cmd}, {"args", args}});
    }

    int carried_out = 0;  // commands the stub plugins carried out
    std::vector<PluginPtr> plugins;
    DispatchEnv env;
};

// The rejection text the authority gives for a command the caller is not allowed to run.
Outcome acl(const std::string& cmd) { return rejected("Command " + cmd + " not allowed by ACL"); }

// Every command any manifest names, as pages would spell its key.
std::set<std::string> catalogue_keys() {
    // Both allow and deny lists are read, so a command named by two permissions is inserted once;
    // core:window with command maximize gives plugin:window|maximize, while log keeps its name as
    // plugin:log|….
    std::set<std::string> keys;
    for (const auto& [manifest, m] : build_permission_catalogue().manifests) {
        const auto plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
        for (const auto& [id, p] : m.permission_defs) {
            for (const auto* list : {&p.commands.allow, &p.commands.deny}) {
                for (const auto& c : *list) keys.insert("plugin:" + plugin + "|" + c);
            }
        }
    }
    return keys;
}

}  // namespace

TEST_F(Gate, DecidesEveryCatalogueCommandForEveryKindOfCallerAsTheTableSays) {
    // Every wrong key here writes its line; the bound has a test of its own.
    env.wrong_key_lines = std::make_shared<ReportBudget>(1000, WRONG_KEY_INTERVAL);
    const auto table = build_permission_table();
    const auto keys = catalogue_keys();
    ASSERT_EQ(keys.size(),
              165u);  // 331 permissions: one allow and one deny per command, plus one scope
    int passed = 0, ran = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // Drops "plugin:" (7 characters) and splits at the bar: plugin:window|maximize gives
        // window and maximize.
        const auto plugin = key.substr(7, key.find('|') - 7);
        const auto command = key.substr(key.find('|') + 1);
        // Refused unless the table allows it; allowed opener and tray commands pass the ACL but
        // find no registered plugin.
        Outcome loader_main = acl(key);
        if (table.allowed.contains(key)) {
            loader_main = plugin == "opener" || plugin == "tray"
                              ? rejected("plugin " + plugin + " not found")
                              : resolved("ran " + plugin + "|" + command);
        }
        const auto outcome = call("main", LOADER, key);
        EXPECT_EQ(outcome, loader_main);
        // passed counts commands that got past the ACL, including the not-found ones; ran counts
        // those a stub answered with success.
        if (outcome != acl(key)) ++passed;
        if (outcome.ok) ++ran;
        EXPECT_EQ(call("customer-screen", LOADER, key), acl(key));  // app-local page, other window
        EXPECT_EQ(call("main", PLATFORM_MAIN, key), acl(key));
        EXPECT_EQ(call("customer-screen", PLATFORM_SCREEN, key), acl(key));
        ::testing::internal::CaptureStderr();
        // A message without the right key gets no answer at all, not a rejection, and writes a
        // line mentioning the invoke key.
        EXPECT_EQ(send("main", LOADER, {{"key", "wrong"}, {"cmd", key}}), NO_ANSWER);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("invoke key"));
    }
    // The loader page in window main got through with exactly the granted
    // commands, and nothing any other caller sent reached a plugin.
    EXPECT_EQ(passed, 94);
    // Every successful answer came from a stub and no other caller reached one, so the stub
    // counter equals ran exactly.
    EXPECT_EQ(carried_out, ran);
}

// Commands are matched as whole texts: a change of case, an extra segment, a missing part or a
// space all fail. Texts starting with "plugin:" are refused by the ACL; any other text goes to the
// application handler, which answers "not found" for anything but get_platform_url, so " plugin:…"
// with a leading space is not a plugin command.
TEST_F(Gate, ReadsOddSpellingsAsTheirFullTextAndSplitsOnlyWhatPasses) {
    const std::vector<std::pair<std::string, Outcome>> cases{
        {"plugin:window|maximize", resolved("ran window|maximize")},
        {"plugin:window|MAXIMIZE", acl("plugin:window|MAXIMIZE")},
        {"plugin:Window|maximize", acl("plugin:Window|maximize")},
        {"plugin:window|maximize|close", acl("plugin:window|maximize|close")},
        {"plugin:window|maximize|", acl("plugin:window|maximize|")},
        {"plugin:window", acl("plugin:window")},
        {"plugin:", acl("plugin:")},
        {"plugin:|", acl("plugin:|")},
        {"plugin", rejected("Command plugin not found")},
        {" plugin:window|maximize", rejected("Command  plugin:window|maximize not found")},
        {"get_platform_url", resolved(PLATFORM_URL)},
        {"Get_platform_url", rejected("Command Get_platform_url not found")},
        {"get_platform_url ", rejected("Command get_platform_url  not found")},
        {"get_platform", rejected("Command get_platform not found")},
        {"plugin:window|set_title", acl("plugin:window|set_title")},
        {"plugin:log|log", acl("plugin:log|log")},
        {"plugin:m3|insets", acl("plugin:m3|insets")},
        {"plugin:opener|open_path", acl("plugin:opener|open_path")},
        {"plugin:opener|open_url", rejected("plugin opener not found")},
        {"plugin:tray|new", rejected("plugin tray not found")},
    };
    for (const auto& [cmd, expected] : cases) EXPECT_EQ(call("main", LOADER, cmd), expected) << cmd;
}

// From every page, window customer-screen gets get_platform_url, whatever its arguments, and the
// channel fetch; one more segment turns the fetch into a plugin command the ACL refuses.
TEST_F(Gate, AnswersApplicationCommandsAndTheChannelFetchFromAnyPageWithTheKey) {
    for (const char* page : {LOADER, PLATFORM_MAIN, PLATFORM_SCREEN}) {
        EXPECT_EQ(call("customer-screen", page, "get_platform_url", {{"any", 1}}),
                  resolved(PLATFORM_URL));
        EXPECT_EQ(call("customer-screen", page, std::string(CHANNEL_FETCH_COMMAND)),
                  resolved("ran " + std::string(CHANNEL_PLUGIN_NAME) + "|fetch"));
        EXPECT_EQ(call("customer-screen", page, std::string(CHANNEL_FETCH_COMMAND) + "|x"),
                  acl(std::string(CHANNEL_FETCH_COMMAND) + "|x"));
    }
}

// The body's url and origin fields are ignored: the web view shows PLATFORM_MAIN, so maximize is
// refused although the message names the loader.
TEST_F(Gate, TakesThePageAddressFromTheWebViewNeverFromTheMessage) {
    const auto outcome = send(
        "main", PLATFORM_MAIN,
        {{"key", KEY}, {"cmd", "plugin:window|maximize"}, {"url", LOADER}, {"origin", LOADER}});
    EXPECT_EQ(outcome, acl("plugin:window|maximize"));
}

// Missing, empty, case-changed, lengthened and non-text keys, a key-less array, non-JSON and an
// empty body are all dropped with one line each, so a newline in the received key cannot split the
// line and a 500-character key cannot push it past 400 bytes.
TEST_F(Gate, DropsEveryCallWithoutTheRightKeyWithOneLineOnStandardError) {
    const std::vector<std::string> bodies{
        nlohmann::json{{"cmd", "get_platform_url"}}.dump(),
        nlohmann::json{{"key", ""}, {"cmd", "get_platform_url"}}.dump(),
        nlohmann::json{{"key", "0123456789ABCDEF0123456789abcdef"}, {"cmd", "get_platform_url"}}
            .dump(),
        nlohmann::json{{"key", std::string(KEY) + "0"}, {"cmd", "get_platform_url"}}.dump(),
        nlohmann::json{{"key", 12}, {"cmd", "get_platform_url"}}.dump(),
        nlohmann::json{{"key", "evil\nsecond line" + std::string(500, 'x')},
                       {"cmd", "get_platform_url"}}
            .dump(),
        nlohmann::json::array({KEY, "get_platform_url"}).dump(),
        "not json",
        "",
    };
    for (const auto& body : bodies) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(send_raw("main", LOADER, body), NO_ANSWER) << body;
        const auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err,
                    ::testing::Not(::testing::HasSubstr("expected")));  // the real key never shows
        EXPECT_LT(err.size(), 400u);
    }
}

TEST_F(Gate, BoundsTheLinesThatWrongKeysWriteAndStillAnswersNoneOfThoseCalls) {
    using namespace std::chrono_literals;
    // The budget reads time only from this variable, so the test moves the clock by hand.
    auto now = ReportBudget::Clock::time_point{};
    env.wrong_key_lines =
        std::make_shared<ReportBudget>(WRONG_KEY_LINES, WRONG_KEY_INTERVAL, [&now] { return now; });
    const auto wrong = nlohmann::json{{"key", "wrong"}, {"cmd", "get_platform_url"}}.dump();
    // What standard error shows for `calls` wrong keys, with a call that
    // carries the key after them.
    const auto flood = [&](std::size_t calls) {
        ::testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < calls; ++i)
            EXPECT_EQ(send_raw("main", LOADER, wrong), NO_ANSWER);
        EXPECT_EQ(call("main", LOADER, "get_platform_url"), resolved(PLATFORM_URL));
        return ::testing::internal::GetCapturedStderr();
    };
    const auto lines = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "page call dropped: invoke key mismatch (received \"wrong\")\n";
        return text;
    };

    // In the first interval only WRONG_KEY_LINES lines appear, whatever the number of calls.
    EXPECT_EQ(flood(10000), lines(WRONG_KEY_LINES));
    // One millisecond short of the interval still counts as the same interval, so nothing more is
    // printed.
    now += WRONG_KEY_INTERVAL - 1ms;
    EXPECT_EQ(flood(5), "");  // the same interval
    now += 1ms;
    // At the boundary a summary reports every call left out so far, 10000 - WRONG_KEY_LINES from
    // the first flood plus 5 from the second, then the new interval prints lines again.
    EXPECT_EQ(flood(3), "page calls dropped: " + std::to_string(10000 - WRONG_KEY_LINES + 5) +
                            " more with an invoke key mismatch not reported\n" + lines(3));
    // After a long quiet spell no summary appears because nothing was left out since the last one.
    now += 10 * WRONG_KEY_INTERVAL;
    EXPECT_EQ(flood(1), lines(1));  // nothing was left out since
}

TEST_F(Gate, FailsClosedWhenTheBridgeHasNoKeyOrNoAuthority) {
    // With no bridge key, even a message whose key is also empty gets no answer.
    env.invoke_key.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(send("main", LOADER, {{"key", ""}, {"cmd", "get_platform_url"}}), NO_ANSWER);
    ::testing::internal::GetCapturedStderr();

    env.invoke_key = KEY;
    // Without an authority plugin commands are refused as by the ACL, but application commands are
    // still answered.
    env.authority.reset();
    EXPECT_EQ(call("main", LOADER, "plugin:window|maximize"), acl("plugin:window|maximize"));
    EXPECT_EQ(call("main", LOADER, "get_platform_url"), resolved(PLATFORM_URL));
}

TEST_F(Gate, ReportsCommandsARegisteredPluginDoesNotHandleOrFailsOn) {
    PermissionTable t = build_permission_table();
    // Copying maximize's grant onto new command keys lets them pass the ACL and reach the stub.
    t.allowed["plugin:window|unhandled"] = t.allowed.at("plugin:window|maximize");
    t.allowed["plugin:window|throw"] = t.allowed.at("plugin:window|maximize");
    env.authority = new_permission_authority({}, std::move(t));
    EXPECT_EQ(call("main", LOADER, "plugin:window|unhandled"),
              rejected("Command unhandled not found"));
    const auto thrown = call("main", LOADER, "plugin:window|throw");
    EXPECT_TRUE(thrown.answered && !thrown.ok) << thrown.value;
    // A body with the key but no cmd is rejected, not dropped.
    EXPECT_EQ(send("main", LOADER, {{"key", KEY}}), rejected("page call without a command name"));
}

TEST_F(Gate, TestsApplicationCommandsOnlyWhenTheTableSaysSo) {
    PermissionTable t;
    // When app_commands_gated is set, application commands are checked against the table like
    // plugin commands: the grant copied from plugin:app|name admits the loader page in main but
    // not the platform page, and "other" has no entry at all.
    t.app_commands_gated = true;
    t.allowed["get_platform_url"] = build_permission_table().allowed.at("plugin:app|name");
    env.authority = new_permission_authority({}, std::move(t));
    EXPECT_EQ(call("main", LOADER, "get_platform_url"), resolved(PLATFORM_URL));
    EXPECT_EQ(call("main", PLATFORM_MAIN, "get_platform_url"), acl("get_platform_url"));
    EXPECT_EQ(call("main", LOADER, "other"), acl("other"));
}

// call_plugin reports the call handled even for an unknown plugin, because it has already answered
// the page with a rejection.
TEST(CallPlugin, FailsACallForAPluginThatIsNotRegisteredAndCountsItHandled) {
    int carried_out = 0;
    std::vector<PluginPtr> plugins{std::make_shared<StubPlugin>("window", carried_out)};
    Outcome outcome;
    CommandCall call{.command = "open_url",
                     .responder = std::make_shared<Responder>(
                         [&](bool ok, const nlohmann::json& v) { outcome = {true, ok, v}; })};
    EXPECT_TRUE(call_plugin(plugins, "opener", call));
    EXPECT_EQ(outcome, rejected("plugin opener not found"));
    EXPECT_EQ(carried_out, 0);
}
