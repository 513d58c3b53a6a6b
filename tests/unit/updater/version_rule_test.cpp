// Which offered versions count as newer than the running one.
#include "framework/updater/version_rule.hpp"

#include <gtest/gtest.h>

using tarvo::framework::is_newer_version;
using tarvo::framework::SemVer;

namespace {

struct Case {
    const char* offered;
    const char* running;
    bool newer;
};

class VersionRule : public testing::TestWithParam<Case> {};

TEST_P(VersionRule, OffersOnlyStrictlyGreaterVersions) {
    const auto& c = GetParam();
    EXPECT_EQ(is_newer_version(*SemVer::parse(c.offered), *SemVer::parse(c.running)), c.newer)
        << c.offered << " against " << c.running;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRule,
    testing::Values(Case{"1.0.7", "1.0.7", false}, Case{"1.0.8", "1.0.7", true},
                    Case{"1.0.6", "1.0.7", false}, Case{"1.1.0", "1.0.7", true},
                    Case{"2.0.0", "1.99.99", true},
                    Case{"1.0.10", "1.0.9", true},  // numbers, not text
                    // A pre-release ranks below its release.
                    Case{"1.0.7-rc.1", "1.0.7", false}, Case{"1.0.7", "1.0.7-rc.1", true},
                    Case{"1.0.7-rc.2", "1.0.7-rc.1", true}, Case{"1.0.7-rc.10", "1.0.7-rc.9", true},
                    Case{"1.0.7-alpha", "1.0.7-1", true},        // alphanumeric above numeric
                    Case{"1.0.7-alpha.1", "1.0.7-alpha", true},  // longer list above its prefix
                    Case{"1.0.7-beta", "1.0.7-alpha", true},
                    // Build metadata breaks ties: none ranks below any.
                    Case{"1.0.7+1", "1.0.7", true}, Case{"1.0.7", "1.0.7+1", false},
                    Case{"1.0.7+2", "1.0.7+1", true}, Case{"1.0.7+10", "1.0.7+9", true},
                    Case{"1.0.7+a", "1.0.7+9", true}, Case{"1.0.7+b", "1.0.7+a", true},
                    Case{"1.0.7+a.1", "1.0.7+a", true}, Case{"1.0.7+a", "1.0.7+a", false},
                    Case{"1.0.7+99999999999999999999999", "1.0.7+99999999999999999999998", true},
                    // ...but only after precedence has spoken.
                    Case{"1.0.7-rc.1+zzz", "1.0.7", false}, Case{"1.0.6+999", "1.0.7", false}));

}  // namespace
