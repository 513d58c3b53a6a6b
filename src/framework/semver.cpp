/*
 * Parses semantic version strings into SemVer values, prints them back and orders two versions.
 * parse cuts off build metadata at the first '+', then the pre-release part at the first '-' of
 * what remains. It splits the core at dots and passes each piece to the helpers in the anonymous
 * namespace, which report the first problem as an error string. precedence compares the three
 * numbers, then the pre-release identifiers through compare_ident, and never looks at build.
 */
#include "framework/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarvo::framework {

namespace {

bool is_numeric(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// what names the field in the error text. "0" passes and "01" is refused. A value above 2^64-1,
// such as 18446744073709551616, fails in from_chars with an out-of-range error.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, const char* what) {
    if (!is_numeric(s)) return std::unexpected(std::string("invalid ") + what + " number");
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected(std::string("invalid leading zero in ") + what + " number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size())
        return std::unexpected(std::string("value out of range for ") + what + " number");
    return value;
}

// Splits at every dot, so "a..b" or a leading or trailing dot gives an empty segment and an error.
// pre is true for pre-release identifiers, where numeric segments may not start with zero; build
// segments such as "001" pass.
std::expected<std::vector<std::string>, std::string> parse_idents(std::string_view s, bool pre) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        const auto part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (part.empty()) return std::unexpected(std::string("empty identifier segment"));
        if (!std::all_of(part.begin(), part.end(), is_ident_char))
            return std::unexpected(std::string("unexpected character in identifier"));
        if (pre && part.size() > 1 && part[0] == '0' && is_numeric(part))
            return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers order by value. Because parse refuses leading zeros, a shorter digit string
// is the smaller one and equal lengths compare as text, so "9" < "10" without converting anything
// that could overflow. A numeric identifier ranks below any alphanumeric one, and alphanumeric
// ones compare byte by byte.
std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
    const bool na = is_numeric(a), nb = is_numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    std::string_view build_part, pre_part;
    bool has_build = false, has_pre = false;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if (i < 2 && dot == std::string_view::npos)
            return std::unexpected(std::string("unexpected end of input while parsing version"));
        parts[i] = i < 2 ? rest.substr(0, dot) : rest;
        if (i < 2) rest = rest.substr(dot + 1);
    }
    const char* names[3] = {"major", "minor", "patch"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], names[i]);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
    }
    if (has_pre) {
        auto p = parse_idents(pre_part, true);
        if (!p) return std::unexpected(p.error());
        v.pre = std::move(*p);
    }
    if (has_build) {
        auto b = parse_idents(build_part, false);
        if (!b) return std::unexpected(b.error());
        v.build = std::move(*b);
    }
    return v;
}

// Identifiers are joined back with dots after "-" and "+". Since parse refuses leading zeros in
// the numbers, a parsed string such as "1.0.0-rc.1+b.7" comes back exactly as given.
std::string SemVer::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
    return s;
}

std::strong_ordering SemVer::precedence(const SemVer& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    // A version with a pre-release part ranks below the same version without.
    if (pre.empty() != o.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Example: alpha.1 against alpha.beta stops at index 1, where the numeric 1 ranks lower. alpha
    // against alpha.1 matches on every shared identifier, so the shorter list ranks lower.
    for (std::size_t i = 0; i < std::min(pre.size(), o.pre.size()); ++i)
        if (auto c = compare_ident(pre[i], o.pre[i]); c != 0) return c;
    return pre.size() <=> o.pre.size();
}

}  // namespace tarvo::framework
