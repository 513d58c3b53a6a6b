// Renders a value here and in a fresh run of this test program, for values
// that must come out the same in every process: a build of constants that
// depended on addresses, uninitialised memory or the time would differ there
// while looking stable within one process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tarvo::test_support {

inline void expect_same_in_another_process(const std::function<std::string()>& render) {
    // Re-executed rather than forked, so the value is built from scratch.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto digest = [&] { return std::to_string(std::hash<std::string>{}(render())); };
    const std::string here = digest();
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "rendered %s.\n", digest().c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "rendered " + here + "\\.");
}

}  // namespace tarvo::test_support
