#include "framework/updater/version_rule.hpp"

#include <algorithm>
#include <string_view>

namespace tarvo::framework {

namespace {

bool is_numeric(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers by value (any length, leading zeros allowed in build
// metadata, so equal values fall back to the longer text ranking higher),
// below alphanumeric ones; alphanumeric ones in ASCII order.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
    const bool na = is_numeric(a), nb = is_numeric(b);
    if (na && nb) {
        auto strip = [](std::string_view s) {
            const auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view{} : s.substr(first);
        };
        const auto va = strip(a), vb = strip(b);
        if (va.size() != vb.size()) return va.size() <=> vb.size();
        if (auto c = va.compare(vb) <=> 0; c != 0) return c;
        return a.size() <=> b.size();
    }
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_update_versions(const SemVer& a, const SemVer& b) {
    if (auto c = a.precedence(b); c != 0) return c;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    const auto n = std::min(a.build.size(), b.build.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_build_identifier(a.build[i], b.build[i]); c != 0) return c;
    return a.build.size() <=> b.build.size();
}

}  // namespace tarvo::framework
