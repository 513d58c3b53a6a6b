// Semantic versions (2.0.0): parsing, display form and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::framework {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // dot-separated identifiers after "+"

    static std::expected<SemVer, std::string> parse(std::string_view text);
    std::string to_string() const;

    // Precedence as the standard orders it: build metadata is ignored.
    std::strong_ordering precedence(const SemVer& other) const;
    bool operator==(const SemVer&) const = default;
};

}  // namespace tarvo::framework
