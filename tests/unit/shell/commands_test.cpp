/*
 * Tests shell::handle_invoke through a helper that sends a command from window main and turns the
 * responder's answer into a string. get_platform_url always answers the platform origin followed
 * by "/main?d=2", whatever its arguments. A name that differs in any way, even by case, a trailing
 * space or an embedded NUL, is reported unhandled, and the responder never fires.
 */
#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include "shell/platform.hpp"

using namespace tarvo;

namespace {
// Calls the handler and returns (handled, reply or "<none>").
std::pair<bool, std::string> call(const std::string& name,
                                  nlohmann::json args = nlohmann::json::object()) {
    std::string reply = "<none>";
    auto responder = std::make_shared<framework::Responder>([&](bool ok, const nlohmann::json& v) {
        reply = (ok ? "" : "error: ") + v.get<std::string>();
    });
    const bool handled = shell::handle_invoke(
        {name, std::move(args), "main", "main", "tarvo://localhost/", responder});
    return {handled, reply};
}
}  // namespace

TEST(GetPlatformUrl, AnswersTheMainPageAddressWhateverTheArguments) {
    // The origin is what the build sets; the rest of the address is fixed.
    const std::string expected = std::string(shell::PLATFORM_ORIGIN) + "/main?d=2";
    for (auto args :
         {nlohmann::json::object(), nlohmann::json{{"x", 1}, {"y", {1, 2}}}, nlohmann::json()}) {
        EXPECT_EQ(call("get_platform_url", args), std::make_pair(true, expected));
    }
}

TEST(GetPlatformUrl, IsMatchedByteForByteOnly) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL and the following x in the string, so this name matches only if
    // the comparison stops at the NUL.
    for (const std::string& name : {"GET_PLATFORM_URL"s, "get_platform_url "s, "get_platform"s, ""s,
                                    "get_platform_url\0x"s}) {
        EXPECT_EQ(call(name), std::make_pair(false, std::string("<none>"))) << name;
    }
}
