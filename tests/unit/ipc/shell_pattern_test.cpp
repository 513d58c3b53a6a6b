/*
 * Checks that ShellPattern::compile accepts shell-style glob patterns and that matches tests the
 * entire label case-sensitively. The cases cover wildcards, bracket classes (negated and POSIX),
 * and backslash escapes. A second test checks that compile refuses patterns that are empty or left
 * unterminated instead of treating them as literal text.
 */
#include "framework/ipc/shell_pattern.hpp"

#include <gtest/gtest.h>

using tarvo::framework::ShellPattern;

TEST(ShellPattern, MatchesTheWholeLabelCaseSensitively) {
    struct Case {
        const char* pattern;
        std::string_view label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", " main", false},
        {"m*", "main", true},
        {"m*", "customer-screen", false},
        {"*screen", "customer-screen", true},
        {"*", "a/b", true},
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[]x]", "]", true},
        {"[[:upper:]]*", "Main", true},
        {"[[:upper:]]*", "main", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"m*", std::string_view("main\0x", 6), false},
    };
    // The last case's label holds a NUL after main. Matching must not stop at the NUL, where 'm*'
    // would otherwise match.
    for (const auto& c : cases) {
        const auto p = ShellPattern::compile(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

TEST(ShellPattern, RefusesPatternsTheMatcherWouldReadAsLiteralText) {
    // Each bad text ends inside a bracket, a class or an escape, or is empty; compile must refuse
    // it.
    for (const char* bad : {"", "[main", "ma[!in", "a\\", "[[:alpha:]"}) {
        EXPECT_FALSE(ShellPattern::compile(bad)) << bad;
    }
}
