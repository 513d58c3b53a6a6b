// Whether an offered version counts as newer than the running one.
#pragma once

#include <compare>

#include "framework/semver.hpp"

namespace tarvo::framework {

// Semantic-version precedence, then build metadata as the last tie-break:
// none ranks below any, and two are compared identifier by identifier.
std::strong_ordering compare_update_versions(const SemVer& a, const SemVer& b);

// True only when `offered` is strictly greater than `running`.
inline bool is_newer_version(const SemVer& offered, const SemVer& running) {
    return compare_update_versions(offered, running) == std::strong_ordering::greater;
}

}  // namespace tarvo::framework
