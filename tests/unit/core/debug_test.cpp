/*
 * Tests the debug text used in error and log messages: format_debug lays out DebugNode trees as
 * bare names, tuples and records, with four-space indents and a trailing comma after each item,
 * and the helpers quote strings and print optionals and positions.
 */
#include "framework/debug.hpp"

#include <gtest/gtest.h>

#include "framework/error.hpp"
#include "framework/geometry.hpp"

using namespace tarvo::framework;

TEST(DebugForm, LaysOutEveryShapeAsTheLogShowsIt) {
    struct Case {
        DebugNode node;
        const char* expected;
    };
    const Case cases[] = {
        {DebugNode::unit("FailedToReceiveMessage"), "FailedToReceiveMessage"},
        {DebugNode::tuple("Network",
                          {DebugNode::text("Download request failed with status: 404 Not Found")}),
         "Network(\n    \"Download request failed with status: 404 Not Found\",\n)"},
        {PlatformError::raw_handle_unavailable().debug(), "RawHandleError(\n    Unavailable,\n)"},
        {DebugNode::tuple("Reqwest",
                          {DebugNode::record("Error", {{"kind", DebugNode::leaf("Request")},
                                                       {"url", DebugNode::text("https://x/")}})}),
         "Reqwest(\n    Error {\n        kind: Request,\n        url: \"https://x/\",\n    },\n)"},
        {DebugNode::tuple("Empty", {}), "Empty"},
    };
    // The last case shows that a tuple with no items prints as its bare name.
    for (const auto& c : cases) EXPECT_EQ(format_debug(c.node), c.expected);
}

TEST(DebugForm, QuotesAndOptionalsPrintLikeTheRecordsExpect) {
    EXPECT_EQ(debug_quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
    EXPECT_EQ(debug_optional_text(std::nullopt), "None");
    EXPECT_EQ(debug_optional_text(std::string("DUMMY1")), "Some(\"DUMMY1\")");
    EXPECT_EQ(debug_optional_number(std::nullopt), "None");
    EXPECT_EQ(debug_optional_number(900), "Some(900)");
    EXPECT_EQ(debug_position({1920, -5}), "PhysicalPosition { x: 1920, y: -5 }");
}
